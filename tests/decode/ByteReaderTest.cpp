// The decoders' byte reader: reads across its buffer, the end of the data, the
// byte budget, and the decimal numbers of text headers.
#include "decode/ByteReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/VtFile.h"

namespace vt {
namespace {

// A stream over bytes in memory that counts the reads made of it.
class CountingFile final : public VtFile {
  public:
    explicit CountingFile(const std::vector<uint8_t>& bytes) : file_(bytes) {}

    // Counts calls of Read alone; GetChar and GetLine pass through to the memory file uncounted.
    int reads = 0;

    bool Close() override { return true; }
    size_t Read(void* buffer, size_t size, size_t count) override {
        ++reads;
        return file_.Read(buffer, size, count);
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(int64_t offset, SeekOrigin origin) override { return file_.Seek(offset, origin); }
    int64_t Tell() override { return file_.Tell(); }
    int64_t Size() override { return file_.Size(); }
    bool Flush() override { return true; }
    bool Eof() override { return file_.Eof(); }
    long Error() override { return 0; }
    int GetChar() override { return file_.GetChar(); }
    char* GetLine(char* buffer, int capacity) override { return file_.GetLine(buffer, capacity); }
    int ScanFormatted(const char*, ...) override { return -1; }

  private:
    VtMemFile file_;
};

// Bytes 0, 7, 14, ... (modulo 256), longer than two of the reader's buffers.
std::vector<uint8_t> Pattern(size_t n = 40000) {
    std::vector<uint8_t> bytes(n);
    // Because 7 is odd, 256 bytes in a row hold 256 different values, so a reader that loses or
    // repeats bytes is noticed unless it slips by a multiple of 256. Index 37, for example, gives
    // 259, stored as 3.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
}

TEST(ByteReader, ReadsAcrossItsBufferInOrder) {
    const std::vector<uint8_t> bytes = Pattern();
    VtMemFile stream(bytes);
    ByteReader in(stream);
    EXPECT_EQ(in.Peek(), bytes[0]);
    EXPECT_EQ(in.Get(), bytes[0]);
    std::vector<uint8_t> block(20000);
    // Peek consumed nothing and Get took index 0, so this block is indexes 1 to 20000; the skip of
    // 19000 below then lands on 39001.
    ASSERT_TRUE(in.Read(block.data(), block.size()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 1));
    ASSERT_TRUE(in.Skip(19000));
    EXPECT_EQ(in.Peek(), bytes[39001]);
    EXPECT_EQ(in.Get(), bytes[39001]);
    for (size_t i = 39002; i < bytes.size(); ++i) ASSERT_EQ(in.Get(), bytes[i]) << i;
    // Handing out the last byte does not yet set the end. It takes an attempt that finds nothing,
    // here the Peek below.
    EXPECT_FALSE(in.AtEnd());
    EXPECT_EQ(in.Peek(), -1);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(in.Get(), -1);
}

// Reads that run past the end: what there is is handed out, then every read
// fails without asking the stream again.
TEST(ByteReader, EndOfDataIsFinal) {
    const std::vector<uint8_t> bytes = Pattern(100);
    CountingFile stream(bytes);
    ByteReader in(stream);
    // The 0xee filler shows how far the failing read wrote: indexes 0 to 99 take the data and
    // index 100 must keep the filler.
    std::vector<uint8_t> block(150, 0xee);
    EXPECT_FALSE(in.Read(block.data(), block.size()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block.begin()));
    EXPECT_EQ(block[100], 0xee);
    EXPECT_TRUE(in.AtEnd());
    // Taken after the end has been met, so a higher count at the bottom would mean that the stream
    // was asked again.
    const int reads = stream.reads;
    EXPECT_EQ(in.Get(), -1);
    EXPECT_EQ(in.Peek(), -1);
    EXPECT_FALSE(in.Skip(1));
    EXPECT_FALSE(in.Read(block.data(), 1));
    // A request for zero bytes is met even at the end, so it succeeds where a request for one
    // fails.
    EXPECT_TRUE(in.Skip(0));
    EXPECT_TRUE(in.Read(block.data(), 0));
    EXPECT_EQ(stream.reads, reads);
}

struct BudgetCase {
    const char* name;
    size_t streamBytes;
    uint64_t budget;
    size_t skip;      // bytes skipped first
    bool skipPasses;  // whether the skip succeeds
};

class ByteReaderBudget : public testing::TestWithParam<BudgetCase> {};

// Bytes up to the budget (or the stream's end) are read, and the stream is
// never read past the budget.
TEST_P(ByteReaderBudget, DataEndsAtBudget) {
    const BudgetCase& c = GetParam();
    const std::vector<uint8_t> bytes = Pattern(c.streamBytes);
    VtMemFile stream(bytes);
    // The reader starts at offset 3 to show that the budget counts from the stream's position at
    // construction, not from the start of the stream.
    ASSERT_TRUE(stream.Seek(3, SeekOrigin::kStart));
    ByteReader in(stream, c.budget);
    EXPECT_EQ(in.Skip(c.skip), c.skipPasses);
    // The smaller of budget and remaining stream: "InsideBuffer" gives min(10, 97) = 10,
    // "StreamShorter" min(1000, 47) = 47. A case needs at least 3 stream bytes, or the subtraction
    // wraps.
    const size_t available =
        static_cast<size_t>(std::min<uint64_t>(c.budget, static_cast<uint64_t>(c.streamBytes - 3)));
    // "InsideBuffer" skips 4 and compares indexes 7 to 12. For "SkipPastBudget" the loop is empty
    // (14 to 13), and the Get below shows that the failed skip used up the budget.
    for (size_t i = 3 + c.skip; i < 3 + available; ++i) ASSERT_EQ(in.Get(), bytes[i]) << i;
    EXPECT_EQ(in.Get(), -1);
    EXPECT_TRUE(in.AtEnd());
    // Buffering must not pull in more than the budget: with 10 bytes allowed, the stream has to
    // stand at 13 exactly.
    EXPECT_EQ(stream.Tell(), static_cast<int64_t>(3 + available));
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteReaderBudget,
                         testing::Values(BudgetCase{"Zero", 100, 0, 0, true},
                                         BudgetCase{"InsideBuffer", 100, 10, 4, true},
                                         BudgetCase{"SkipToBudget", 100, 10, 10, true},
                                         BudgetCase{"SkipPastBudget", 100, 10, 11, false},
                                         BudgetCase{"StreamShorter", 50, 1000, 5, true},
                                         BudgetCase{"AcrossBuffers", 40000, 30001, 16385, true},
                                         BudgetCase{"None", 40000, ByteReader::kNoBudget, 20000,
                                                    true}),
                         [](const testing::TestParamInfo<BudgetCase>& i) { return i.param.name; });

struct DecimalCase {
    const char* name;
    std::string text;  // the first byte is handed to ReadDecimal
    uint32_t limit;
    bool ok;
    uint32_t value;
    int after;  // the byte after the digits
};

class ReadDecimalNumber : public testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimalNumber, ReadsDigitsUpToLimit) {
    const DecimalCase& c = GetParam();
    const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
    VtMemFile stream(bytes);
    ByteReader in(stream);
    // Neither start value is expected by a passing case, so an output left unwritten on success is
    // noticed; -2 also differs from the -1 for end of data.
    uint32_t value = 12345;
    int after = -2;
    // The caller fetches the first byte itself; for the empty text that is -1, which has to be
    // refused like any other non-digit.
    ASSERT_EQ(ReadDecimal(in, in.Get(), c.limit, value, after), c.ok);
    // Outputs are compared on success only, so the zeros in the refused rows state no expectation.
    if (c.ok) {
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(after, c.after);
    }
}

// The limit is inclusive: 65535 passes and 65536 does not. 99999999999 cut to 32 bits would be
// 1215752191, below its limit, so the row fails if the sum is allowed to wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDecimalNumber,
    testing::Values(DecimalCase{"SpaceAfter", "640 480", 0x7fffffff, true, 640, ' '},
                    DecimalCase{"OtherByteAfter", "0x", 99, true, 0, 'x'},
                    DecimalCase{"EndOfData", "2147483647", 0x7fffffff, true, 2147483647, -1},
                    DecimalCase{"AtLimit", "65535\n", 65535, true, 65535, '\n'},
                    DecimalCase{"PastLimit", "65536\n", 65535, false, 0, 0},
                    DecimalCase{"PastThirtyTwoBits", "99999999999 ", 0x7fffffff, false, 0, 0},
                    DecimalCase{"NoDigit", "+8", 99, false, 0, 0},
                    DecimalCase{"Empty", "", 99, false, 0, 0}),
    [](const testing::TestParamInfo<DecimalCase>& i) { return i.param.name; });

}  // namespace
}  // namespace vt
