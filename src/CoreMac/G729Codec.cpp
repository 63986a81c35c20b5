/*
 * Passes single frames to bcg729 and ties each codec context to a unique_ptr whose deleter closes
 * it. The context carries state from frame to frame, so frames of one stream must go through one
 * object in order.
 */
#include "G729Codec.h"

#include <cstring>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

// Defined here so that the header needs just a forward declaration of the context.
void G729EncoderClose::operator()(bcg729EncoderChannelContextStruct_struct* state) const {
    closeBcg729EncoderChannel(state);
}
void G729DecoderClose::operator()(bcg729DecoderChannelContextStruct_struct* state) const {
    closeBcg729DecoderChannel(state);
}

G729Encoder::G729Encoder() : mContext(initBcg729EncoderChannel(0)) {}

bool G729Encoder::Encode(const int16_t* samples, uint8_t* bytes) {
    if (mContext == nullptr) return false;
    uint8_t length = 0;
    bcg729Encoder(mContext.get(), samples, bytes, &length);
    return length == kFrameBytes;
}

G729Decoder::G729Decoder() : mContext(initBcg729DecoderChannel()) {}

void G729Decoder::Decode(const uint8_t* bytes, bool erasure, int16_t* samples) {
    // Also reached after Reset; the caller still gets a full 160 bytes of zeros.
    if (mContext == nullptr) {
        std::memset(samples, 0, sizeof(int16_t) * kFrameSamples);
        return;
    }
    static const uint8_t kSilentFrame[kFrameBytes] = {};
    // A null pointer means a lost frame, so erasure is forced on and the zero bytes merely give
    // the decoder something valid to point at.
    if (bytes == nullptr) {
        bytes = kSilentFrame;
        erasure = true;
    }
    // A plain 10-byte speech frame: not a silence descriptor, not an RFC 3389 payload.
    bcg729Decoder(mContext.get(), bytes, kFrameBytes, erasure ? 1 : 0, 0, 0, samples);
}
