// Owners of one G.729 Annex A encoder or decoder state (bcg729), move-only through the
// std::unique_ptr that holds the state.
// 80 samples (10 ms at 8 kHz) <-> 10 bytes.
//
// Threads: one thread uses a state at a time (the echo canceller's thread encodes, the
// audio output thread decodes). Construction allocates; Encode and Decode never
// allocate or block.
#pragma once

#include <cstdint>
#include <memory>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

struct G729EncoderClose {
    void operator()(bcg729EncoderChannelContextStruct_struct* state) const;
};
struct G729DecoderClose {
    void operator()(bcg729DecoderChannelContextStruct_struct* state) const;
};

class G729Encoder {
  public:
    static constexpr int kFrameSamples = 80;
    static constexpr int kFrameBytes = 10;

    G729Encoder();  // voice activity detection off: every frame is a 10-byte speech frame

    bool IsValid() const { return mContext != nullptr; }
    // Encodes 80 samples into 10 bytes; false when there is no state or the encoder
    // produced anything other than one 10-byte frame.
    bool Encode(const int16_t* samples, uint8_t* bytes);
    void Reset() { mContext.reset(); }  // releases the state early

  private:
    std::unique_ptr<bcg729EncoderChannelContextStruct_struct, G729EncoderClose> mContext;
};

class G729Decoder {
  public:
    static constexpr int kFrameSamples = 80;
    static constexpr int kFrameBytes = 10;

    G729Decoder();

    bool IsValid() const { return mContext != nullptr; }
    // Decodes 10 bytes into 80 samples. With erasure set the bytes are ignored (may be
    // null) and the decoder conceals the missing 10 ms from its own state. Without a
    // state the output is silence.
    void Decode(const uint8_t* bytes, bool erasure, int16_t* samples);
    void Reset() { mContext.reset(); }

  private:
    std::unique_ptr<bcg729DecoderChannelContextStruct_struct, G729DecoderClose> mContext;
};
