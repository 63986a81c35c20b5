/*
 * Turns WAV files into mono 16-bit samples and back, and converts such samples between rates.
 * Reading loads the whole file, walks its chunks until the data chunk, then scales each sample to
 * a common range so that the channels can be averaged whatever their encoding. Writing puts a
 * 44-byte header in front with the sizes known so far, appends samples, and rewrites the header on
 * close, so the sizes are final only after close() or destruction.
 */
#include "WavFile.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

// One sample of the given encoding as a value in [-1, 1).
double sampleAt(const unsigned char* p, int format, int bits) {
    // Float samples may lie outside the range; readWav clamps after mixing. NaN and infinity
    // become silence, since one of them would spoil the sum of its frame.
    if (format == 3) {
        float f;
        std::memcpy(&f, p, 4);
        return std::isfinite(f) ? f : 0.0;
    }
    switch (bits) {
        case 8:
            // 8-bit WAV samples are unsigned with silence at 128: byte 0 gives -1.0 and byte 255
            // gives 127/128.
            return (int(p[0]) - 128) / 128.0;
        case 16:
            return std::int16_t(le16(p)) / 32768.0;
        case 24: {
            // The three bytes go into the top of the word, so the sample's sign bit becomes bit 31
            // and no separate sign extension is needed: 00 00 80 becomes 0x80000000, which is
            // -1.0.
            std::int32_t v = std::int32_t((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) |
                                          (std::uint32_t(p[2]) << 24));
            return v / 2147483648.0;
        }
        default:
            return std::int32_t(le32(p)) / 2147483648.0;
    }
}

}  // namespace

bool readWav(const std::string& path, WavAudio& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
        error = path + ": not a RIFF/WAVE file";
        return false;
    }
    int format = 0, channels = 0, bits = 0, rate = 0;
    const unsigned char* pcm = nullptr;
    std::size_t pcmBytes = 0;
    std::size_t pos = 12;
    // Runs only while a full 8-byte chunk header is left, so the id and size reads stay inside the
    // data. A fmt chunk counts only if it comes before the data chunk, where the walk ends.
    while (pos + 8 <= data.size()) {
        const unsigned char* chunk = data.data() + pos;
        std::size_t size = le32(chunk + 4);
        std::size_t avail = data.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) {
                error = path + ": bad fmt chunk";
                return false;
            }
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = int(le32(chunk + 12));
            bits = le16(chunk + 22);
            // 0xFFFE marks the extensible format, whose real encoding is in the first two bytes of
            // the sub-format field, 24 bytes into the chunk body.
            if (format == 0xFFFE && size >= 40) format = le16(chunk + 8 + 24);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            pcm = chunk + 8;
            pcmBytes = std::min(size, avail);  // streamed files may announce more than they hold
            break;
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 advances
        // 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    const bool pcmOk = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatOk = format == 3 && bits == 32;
    if (!pcmOk && !floatOk) {
        error = path + ": unsupported sample encoding (need PCM 8/16/24/32-bit or float)";
        return false;
    }
    // Together with the encoding check this keeps frameBytes above zero for the division below.
    if (channels < 1 || channels > 64 || rate < 1000 || rate > 384000 || !pcm) {
        error = path + ": bad format or no data";
        return false;
    }
    const std::size_t frameBytes = std::size_t(channels) * (bits / 8);
    // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
    const std::size_t frames = pcmBytes / frameBytes;
    out.sampleRate = rate;
    out.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += sampleAt(pcm + i * frameBytes + std::size_t(c) * (bits / 8), format, bits);
        // Averaging, not adding, keeps full-scale channels in range. A float value of 1.0 scales
        // to 32768 and is clamped to 32767.
        double v = std::round(sum / channels * 32768.0);
        out.samples[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    return true;
}

std::vector<int16_t> resampleAudio(const std::vector<int16_t>& in, int fromRate, int toRate,
                                   int quality) {
    if (fromRate == toRate || in.empty()) return in;
    int err = 0;
    SpeexResamplerState* st =
        speex_resampler_init(1, spx_uint32_t(fromRate), spx_uint32_t(toRate), quality, &err);
    if (!st) return {};
    const int latency = speex_resampler_get_input_latency(st);
    // Feed the input and then the filter's latency in zeros, so that the end is not cut;
    // the leading latency is skipped so that the output is aligned with the input.
    speex_resampler_skip_zeros(st);
    std::vector<int16_t> padded(in);
    padded.resize(in.size() + std::size_t(latency), 0);
    // 960 samples from 48000 to 8000 Hz need 160; the 16 spare places absorb rounding, and the
    // final resize cuts the result back to at most 160.
    std::vector<int16_t> out(std::size_t(double(in.size()) * toRate / fromRate) + 16);
    spx_uint32_t inLen = spx_uint32_t(padded.size());
    spx_uint32_t outLen = spx_uint32_t(out.size());
    speex_resampler_process_int(st, 0, padded.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(st);
    out.resize(std::min<std::size_t>(outLen, std::size_t(double(in.size()) * toRate / fromRate)));
    return out;
}

WavWriter::~WavWriter() {
    close();
}

bool WavWriter::open(const std::string& path, int sampleRate) {
    close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return false;
    m_rate = sampleRate;
    m_samples = 0;
    // With no samples yet this header announces zero bytes; it reserves the first 44 bytes so that
    // the samples follow it.
    writeHeader();
    return true;
}

void WavWriter::write(const int16_t* samples, int count) {
    if (!m_file || count <= 0) return;
    // WAV data is little-endian, as is every machine this runs on.
    m_samples += std::fwrite(samples, sizeof(int16_t), std::size_t(count), m_file);
}

void WavWriter::writeHeader() {
    unsigned char h[44];
    // The cap keeps 36 + bytes within the 32-bit RIFF size field, however much has been written.
    const std::uint64_t bytes = std::min<std::uint64_t>(m_samples * 2, 0xFFFFFFFFu - 36);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, std::uint32_t(36 + bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, std::uint32_t(m_rate));
    put32(h + 28, std::uint32_t(m_rate * 2));
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, std::uint32_t(bytes));
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_file);
    // Back to the end, so that a later write() appends instead of overwriting the first samples.
    std::fseek(m_file, 0, SEEK_END);
}

void WavWriter::close() {
    // Makes a second close harmless; open() and the destructor both rely on it.
    if (!m_file) return;
    writeHeader();
    std::fclose(m_file);
    m_file = nullptr;
}

bool writeWav(const std::string& path, int sampleRate, const std::vector<int16_t>& samples) {
    WavWriter w;
    if (!w.open(path, sampleRate)) return false;
    w.write(samples.data(), int(samples.size()));
    w.close();
    return true;
}
