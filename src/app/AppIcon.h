// The program's icon (a film reel), in every size the program ships.
#pragma once

#include <QIcon>

namespace vt {

QIcon AppIcon();

}  // namespace vt
