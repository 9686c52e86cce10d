/*
 * sessioncapture.cpp - the SDK face's capture command: the device's test card for a channel, with
 * the picture faults of the fleet file.
 */
#include "session.h"
#include "testcard.h"

namespace devsim
{

bool Session::handleCapture(const proto::Frame &f)
{
    const proto::Header &h = f.header;
    proto::Capture m;
    if (proto::decodeCapture(f, m) != proto::Result::Ok)
        return send(proto::encodeAnswer(h.type, h.seq, session_, NETSDK_ERR_PARAM));
    if (m.channel < 0 || m.channel >= pictureChannels(device_))
        return send(proto::encodeAnswer(h.type, h.seq, session_, NETSDK_ERR_PARAM));
    const Snapshot shot = takeSnapshot(device_, m.channel);
    // A slow encoder: this connection waits, the rest of the fleet does not.
    if (shot.delayMs > 0 && !sleepFor(std::chrono::milliseconds(shot.delayMs)))
        return false;
    if (!shot.available)
        return send(proto::encodeAnswer(h.type, h.seq, session_, NETSDK_ERR_NO_PICTURE));
    const bool oversize = device_.spec().faults.snapshot == "tooLarge";
    // A healthy device keeps to the caller's limit; the "tooLarge" one sends its picture anyway
    // (the frame announces more than the type allows, and the station must refuse it unread).
    if (!oversize && shot.bytes.size() > m.maxSize)
        return send(proto::encodeAnswer(h.type, h.seq, session_, NETSDK_ERR_BUFFER));
    if (shot.bytes.empty())
        return send(proto::encodeAnswer(h.type, h.seq, session_, NETSDK_ERR_NO_PICTURE));
    return send(proto::encodeAnswer(h.type, h.seq, session_, 0,
                                    reinterpret_cast<const uint8_t *>(shot.bytes.data()), shot.bytes.size()));
}

} // namespace devsim
