// Helpers shared by the harnesses: failure reports, input files in memory, a scratch folder,
// the stand-in device and a way into a class's private members for the steps that have no
// public entry without a worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"

namespace mavlin_fuzz {

// Prints "check failed" with the place and the condition to stdout and stderr (a fuzzing
// run may have closed stderr to keep the code's own messages quiet).
void ReportFailure(const char* file, int line, const char* condition);

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            ::mavlin_fuzz::ReportFailure(__FILE__, __LINE__, #cond);                                                   \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

// A file that lives in memory (memfd) and is reached by a path, so code that opens files by
// name reads the input without touching the disk. One per name and process; SetContent
// replaces the bytes, and every open afterwards starts at offset 0.
class MemoryFile {
public:
    explicit MemoryFile(const char* name);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool SetContent(const uint8_t* data, size_t size);
    // "/proc/self/fd/<n>".
    const std::string& Path() const { return mPath; }

private:
    int mFd = -1;
    std::string mPath;
};

// A folder of this process under /tmp (mavlin_fuzz_<pid>_XXXXXX), emptied and removed at
// exit; only files that a harness named through ScratchFilePath are removed. Folders left by
// processes that crashed are removed when the next one starts.
const std::string& ScratchDir();
std::string ScratchFilePath(const std::string& name);

// Resets the stand-in device library to one device and opens it. kind: 'c' control,
// 't' raw transmission, 'r' raw reception with header type 2.
bool OpenFakeDevice(TelluraEnumerator& enumerator, TelluraDevice& device, char kind);

// Access to a private member for test drivers: an explicit instantiation may name private
// members, and the friend function it defines hands the member pointer out.
//   struct FillTag { using type = QXSTATUS (TSFileSource::*)(); friend type Get(FillTag); };
//   template struct PrivateAccess<FillTag, &TSFileSource::FillDeliverQueue>;
//   (source.*Get(FillTag{}))();
template <typename Tag, typename Tag::type Member>
struct PrivateAccess {
    friend typename Tag::type Get(Tag) { return Member; }
};

} // namespace mavlin_fuzz
