// WAV files for the file audio device: reading 16-bit, 24-bit, 32-bit PCM or 32-bit float
// files of any rate and channel count (mixed down to mono), and writing 16-bit mono PCM.
//
// Threads: a WavWriter is used by one thread at a time. readWav allocates and is meant for
// the control thread; WavWriter::write only calls fwrite on a preallocated stdio buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct WavAudio {
    int sampleRate = 0;
    std::vector<int16_t> samples;  // mono
};

// Reads a whole file. On failure returns false and a reason in `error`.
bool readWav(const std::string& path, WavAudio& out, std::string& error);

// Converts mono 16-bit audio to another rate with speexdsp's resampler.
std::vector<int16_t> resampleAudio(const std::vector<int16_t>& in, int fromRate, int toRate,
                                   int quality = 5);

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int sampleRate);
    void write(const int16_t* samples, int count);
    // Writes the final sizes into the header and closes the file.
    void close();
    bool isOpen() const { return m_file != nullptr; }

  private:
    void writeHeader();
    std::FILE* m_file = nullptr;
    int m_rate = 0;
    std::uint64_t m_samples = 0;
};

// Writes a whole file; convenient for tests and tools.
bool writeWav(const std::string& path, int sampleRate, const std::vector<int16_t>& samples);
