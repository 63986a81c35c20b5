/*
 * Reads WAV data into samples and accepts a menu prompt only in the one form the service takes.
 * readMenuPrompt() checks the file's size before loading it, passes the bytes to parseWav() and
 * then tests the format and the content. parseWav() also succeeds for other sample formats,
 * leaving the samples empty, so that its caller can name the format it found. The prompt's samples
 * are handed over only when every check has passed.
 */
#include "WavSound.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Goes through unsigned bytes, since char may be signed, and works for any host byte order and
// alignment: 40 1F 00 00 gives 8000.
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}
std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | u[1] << 8);
}

}  // namespace

std::string WavSound::describe() const {
    std::string text =
        std::to_string(sampleRate) + " Hz, " +
        (channels == 1 ? std::string("mono") : std::to_string(channels) + " channels") + ", " +
        std::to_string(bitsPerSample) + "-bit";
    return text + (format == 1   ? " PCM"
                   : format == 3 ? " float"
                                 : " (format " + std::to_string(format) + ")");
}

bool parseWav(std::string_view bytes, const std::string& source, WavSound* out,
              std::string* error) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        *error = source + " is not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    *out = WavSound{};
    bool haveFormat = false;
    std::size_t pos = 12;
    // Walks the chunks while a whole 8-byte chunk header is left, which also keeps avail from
    // wrapping below zero.
    while (pos + 8 <= bytes.size()) {
        const char* chunk = bytes.data() + pos;
        const std::size_t size = le32(chunk + 4);
        const std::size_t avail = bytes.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below lie in the first 16 bytes of the chunk's body. Leaving here
            // keeps haveFormat false, so the error names the format chunk.
            if (size < 16 || size > avail) break;
            out->format = le16(chunk + 8);
            out->channels = le16(chunk + 10);
            out->sampleRate = static_cast<int>(le32(chunk + 12));
            out->bitsPerSample = le16(chunk + 22);
            // 0xFFFE is the extensible format, whose real format code opens the sub-format field
            // 24 bytes into the body.
            if (out->format == 0xFFFE && size >= 40) out->format = le16(chunk + 8 + 24);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) break;
            if (out->channels < 1 || out->sampleRate < 1) {
                *error = source + ": a WAV file with a broken format chunk";
                return false;
            }
            if (out->is16BitPcm()) {
                // A pipe's writer cannot go back to set the length: the bytes end the data.
                const std::size_t n = std::min(size, avail) / 2;
                // An odd last byte is dropped: 101 bytes give 50 samples.
                out->samples.resize(n);
                for (std::size_t i = 0; i < n; ++i)
                    out->samples[i] = static_cast<std::int16_t>(le16(chunk + 8 + 2 * i));
            }
            return true;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    *error = source + ": a WAV file without " + (haveFormat ? "a data chunk" : "a format chunk");
    return false;
}

bool readMenuPrompt(const std::string& path, std::vector<std::int16_t>* samples,
                    std::string* error) {
    std::error_code ec;
    // This overload reports a missing file through ec instead of throwing.
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        *error = "cannot read the --menu-prompt file " + path;
        return false;
    }
    // The header, 16-bit samples of the longest prompt, and room for other chunks.
    constexpr std::uintmax_t kMaxBytes = 2u * 8000 * kMaxPromptSeconds + 65536;
    if (size > kMaxBytes) {
        *error =
            "--menu-prompt " + path + " is longer than " + std::to_string(kMaxPromptSeconds) + " s";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavSound sound;
    if (!parseWav(bytes, "--menu-prompt " + path, &sound, error)) return false;
    // Nothing is converted; another rate, channel count or sample format is refused with a
    // description of what was found.
    if (!sound.is16BitPcm() || sound.channels != 1 || sound.sampleRate != 8000) {
        *error = "--menu-prompt " + path + " is " + sound.describe() +
                 "; the prompt must be 8000 Hz mono 16-bit PCM";
        return false;
    }
    // all_of is true for an empty range, so a prompt without any samples is refused here as well.
    const bool silent = std::all_of(sound.samples.begin(), sound.samples.end(),
                                    [](std::int16_t s) { return s == 0; });
    if (silent) {
        *error = "--menu-prompt " + path + " holds no sound";
        return false;
    }
    *samples = std::move(sound.samples);
    return true;
}
