// Decodes a short mp3 (a key tone) with libmpg123 into 16-bit mono samples at a chosen
// rate: channels are mixed down and the rate converted linearly.
//
// Threads: any; each call uses its own decoder handle.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <vector>

// The samples, or no value when the bytes are no decodable mp3 or hold no audio. At most
// `maxSeconds` of audio are kept.
std::optional<std::vector<int16_t>> decodeMp3(const QByteArray& bytes, int outRate,
                                              int maxSeconds = 5);
