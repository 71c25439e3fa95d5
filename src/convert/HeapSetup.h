// How the program's heap is set up for decoding large pictures on several
// threads: the same for the command line and the desktop program, so that
// both take the same time and memory for the same pictures.
#pragma once

namespace vt {

// Sets the C library's heap up for pictures that come and go on worker
// threads (called once, early in main, before any thread starts). Nothing
// where the C library offers no such settings.
void SetUpHeapForPictures();

// Asks the C library to advise huge pages for the large blocks it maps,
// where the system gives them only on request: the program starts itself
// once more (argv as main received it) with that setting, before anything
// else is opened. Returns (and the program carries on as it is) when the
// setting is there already, not needed, or cannot be had.
void AdviseHugePagesForLargeBlocks(char** argv);

}  // namespace vt
