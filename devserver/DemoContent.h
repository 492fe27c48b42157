#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Small media files made from scratch for the demo tree (no copied sample files): PNG and BMP
// images of a colour pattern, a WAV tone and an empty ZIP archive.
namespace zelvo::dev::demo {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
using Pattern = std::function<Rgb(int x, int y)>;

// An 8-bit RGB PNG (uncompressed deflate blocks, so no zlib is needed).
std::string png(int width, int height, const Pattern& pattern);
// A 24-bit BMP.
std::string bmp(int width, int height, const Pattern& pattern);
// A mono 16-bit PCM WAV of a sine tone.
std::string wav(double seconds, double frequency, int sampleRate = 22050);
// A valid ZIP archive without entries.
std::string emptyZip();

// A media file made by Debian's ffmpeg from its own test sources (for example
// {"-f", "lavfi", "-i", "testsrc2=size=640x360", "-t", "10"}), written as `extension` ("mp4",
// "mp3"...). None when ffmpeg is missing or fails. Each file is made once per process.
std::optional<std::string> ffmpegMedia(const std::vector<std::string>& arguments, const std::string& extension);

// A diagonal gradient between two colours, with a soft stripe, for images and thumbnails.
Pattern gradient(Rgb from, Rgb to);

} // namespace zelvo::dev::demo
