#include "mavlin/RawFrame.h"

#include <algorithm>
#include <cstddef>

using namespace quarnix;

void RawFrame::InitRawFrame(QXBufferReference buffer)
{
    mFrameBuffer = buffer;
    mFrameSize = 0;
    mFrameType = ZMTRawFrameType_Unknown;
}

// A size set beyond the buffer is clamped so the view never leaves the frame's own slice.
QXBufferReference RawFrame::FrameData()
{
    return QXBufferReference(mFrameBuffer.Ptr(), std::min<size_t>(mFrameSize, mFrameBuffer.ByteCount()));
}

QXConstBufferReference RawFrame::FrameData() const
{
    return QXConstBufferReference(mFrameBuffer.Ptr(), std::min<size_t>(mFrameSize, mFrameBuffer.ByteCount()));
}
