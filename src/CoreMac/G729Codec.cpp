#include "G729Codec.h"

#include <cstring>
#include <utility>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

G729Encoder::G729Encoder() : mContext(initBcg729EncoderChannel(0)) {}
G729Encoder::~G729Encoder() {
    Reset();
}
G729Encoder::G729Encoder(G729Encoder&& other) noexcept
    : mContext(std::exchange(other.mContext, nullptr)) {}
G729Encoder& G729Encoder::operator=(G729Encoder&& other) noexcept {
    if (this != &other) {
        Reset();
        mContext = std::exchange(other.mContext, nullptr);
    }
    return *this;
}

void G729Encoder::Reset() {
    if (mContext != nullptr) closeBcg729EncoderChannel(std::exchange(mContext, nullptr));
}

bool G729Encoder::Encode(const int16_t* samples, uint8_t* bytes) {
    if (mContext == nullptr) return false;
    uint8_t length = 0;
    bcg729Encoder(mContext, samples, bytes, &length);
    return length == kFrameBytes;
}

G729Decoder::G729Decoder() : mContext(initBcg729DecoderChannel()) {}
G729Decoder::~G729Decoder() {
    Reset();
}
G729Decoder::G729Decoder(G729Decoder&& other) noexcept
    : mContext(std::exchange(other.mContext, nullptr)) {}
G729Decoder& G729Decoder::operator=(G729Decoder&& other) noexcept {
    if (this != &other) {
        Reset();
        mContext = std::exchange(other.mContext, nullptr);
    }
    return *this;
}

void G729Decoder::Reset() {
    if (mContext != nullptr) closeBcg729DecoderChannel(std::exchange(mContext, nullptr));
}

void G729Decoder::Decode(const uint8_t* bytes, bool erasure, int16_t* samples) {
    if (mContext == nullptr) {
        std::memset(samples, 0, sizeof(int16_t) * kFrameSamples);
        return;
    }
    static const uint8_t kSilentFrame[kFrameBytes] = {};
    if (bytes == nullptr) {
        bytes = kSilentFrame;
        erasure = true;
    }
    // A plain 10-byte speech frame: not a silence descriptor, not an RFC 3389 payload.
    bcg729Decoder(mContext, bytes, kFrameBytes, erasure ? 1 : 0, 0, 0, samples);
}
