// A growable narrow-character string buffer, the type through which configuration sources
// hand back text values.
#pragma once

#include <cstddef>
#include <string>

namespace quarnix {

class QXStringBufferCHAR {
public:
    QXStringBufferCHAR() = default;

    // Replaces the content with s (empty for null). May allocate.
    void Assign(const char* s) { mText.assign(s != nullptr ? s : ""); }
    void Clear() { mText.clear(); }

    // NUL-terminated content, owned by the buffer and valid until the next change.
    const char* c_str() const { return mText.c_str(); }
    size_t Length() const { return mText.size(); }
    bool IsEmpty() const { return mText.empty(); }

private:
    std::string mText;
};

} // namespace quarnix
