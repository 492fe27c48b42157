/*
 * Builds small image, sound and archive files as byte strings, and has ffmpeg make the richer
 * media. The image writers ask a Pattern for the colour of each pixel and lay the answers out in
 * their format's byte order; for PNG the rows then pass through the stored zlib stream and the
 * checksummed chunks. The writers keep no state between calls apart from a constant CRC table.
 * ffmpegMedia() instead works through a temporary folder and a process-wide cache behind a mutex.
 */
#include "DemoContent.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern char** environ;

namespace zelvo::dev::demo {

namespace {

// The cast to char keeps the low 8 bits, so 0x01020304 is appended as 01 02 03 04. PNG fields and
// the zlib checksum use this order; BMP, WAV and the deflate block lengths use the little-endian
// helpers.
void put32be(std::string& out, std::uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void put32le(std::string& out, std::uint32_t v) {
    out += char(v);
    out += char(v >> 8);
    out += char(v >> 16);
    out += char(v >> 24);
}

void put16le(std::string& out, std::uint16_t v) {
    out += char(v);
    out += char(v >> 8);
}

std::uint32_t crc32(const std::string& data) {
    // The eight shift steps for each byte value are done once, on first use; after that a byte of
    // data costs one lookup.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The low half is 1 plus the sum of the bytes, the high half the sum of the low half's successive
// values. For "ab": a goes 98, 196 and b goes 98, 294, which gives 0x012600C4. The modulo keeps
// both halves within 16 bits.
std::uint32_t adler32(const std::string& data) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// The type must have four characters. The length counts the payload alone, while the CRC covers
// type and payload, so an empty chunk still takes 12 bytes.
void chunk(std::string& out, const char* type, const std::string& payload) {
    put32be(out, std::uint32_t(payload.size()));
    const std::string typed = std::string(type, 4) + payload;
    out += typed;
    put32be(out, crc32(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlibStored(const std::string& raw) {
    std::string out("\x78\x01", 2);
    std::size_t pos = 0;
    // A stored block holds at most 65535 bytes because its length field has 16 bits. A 320x240 PNG
    // has 240 * 961 = 230640 raw bytes: three full blocks and a last one of 34035. The loop tests
    // at the end so that empty input still gets its final block.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        out += char(last ? 1 : 0);
        put16le(out, std::uint16_t(n));
        // The format repeats the length with its bits inverted, which lets a decoder detect a
        // damaged block header.
        put16le(out, std::uint16_t(~n));
        out.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    put32be(out, adler32(raw));
    return out;
}

} // namespace

std::string png(int width, int height, const Pattern& pattern) {
    std::string raw;
    raw.reserve(std::size_t(height) * (1 + 3 * std::size_t(width)));
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < width; ++x) {
            const Rgb c = pattern(x, y);
            raw += char(c.r);
            raw += char(c.g);
            raw += char(c.b);
        }
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32be(header, std::uint32_t(width));
    put32be(header, std::uint32_t(height));
    header += char(8);              // bit depth
    header += char(2);              // colour type: RGB
    header += std::string(3, '\0'); // compression, filter, interlace
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", zlibStored(raw));
    chunk(out, "IEND", "");
    return out;
}

std::string bmp(int width, int height, const Pattern& pattern) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 10 needs 30 bytes and takes 32, a
    // width of 320 needs 960 and takes no padding.
    const std::uint32_t rowSize = (3 * std::uint32_t(width) + 3) & ~3u;
    const std::uint32_t pixels = rowSize * std::uint32_t(height);
    std::string out = "BM";
    // The pixels start after 54 bytes of headers: 14 for the file header and 40 for the info
    // header.
    put32le(out, 54 + pixels);
    put32le(out, 0);
    put32le(out, 54);
    put32le(out, 40);
    put32le(out, std::uint32_t(width));
    put32le(out, std::uint32_t(height));
    put16le(out, 1);
    put16le(out, 24);
    put32le(out, 0);
    put32le(out, pixels);
    put32le(out, 2835);
    put32le(out, 2835);
    put32le(out, 0);
    put32le(out, 0);
    for (int y = height - 1; y >= 0; --y) { // bottom-up rows
        std::string row;
        for (int x = 0; x < width; ++x) {
            const Rgb c = pattern(x, y);
            row += char(c.b);
            row += char(c.g);
            row += char(c.r);
        }
        row.resize(rowSize, '\0');
        out += row;
    }
    return out;
}

std::string wav(double seconds, double frequency, int sampleRate) {
    const auto samples = std::uint32_t(seconds * sampleRate);
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus 2
    // bytes per sample. Two seconds at 22050 Hz are 44100 samples, which gives 88236.
    put32le(out, 36 + samples * 2);
    out += "WAVEfmt ";
    put32le(out, 16);
    put16le(out, 1); // PCM
    put16le(out, 1); // mono
    put32le(out, std::uint32_t(sampleRate));
    put32le(out, std::uint32_t(sampleRate) * 2);
    put16le(out, 2);
    put16le(out, 16);
    out += "data";
    put32le(out, samples * 2);
    const double pi = std::acos(-1.0);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double v = 0.3 * std::sin(2 * pi * frequency * i / sampleRate);
        // Samples peak near 0.3 * 32767 = 9830. Going through int16_t keeps the two's complement
        // bits of negative ones: -9830 is written as 55706.
        put16le(out, std::uint16_t(std::int16_t(v * 32767)));
    }
    return out;
}

// A lone end-of-central-directory record: the 4-byte signature, then 18 zero bytes for the counts,
// sizes, offset and comment length.
std::string emptyZip() {
    std::string out = "PK\x05\x06";
    out += std::string(18, '\0');
    return out;
}

Pattern gradient(Rgb from, Rgb to) {
    return [from, to](int x, int y) {
        // The blend runs from 0 to 1 over 256 diagonals, then starts again: with x + y = 51 it is
        // 0.2, so a channel going from 0 to 120 is 24 there.
        const double t = ((x + y) % 256) / 255.0;
        // Stripes are made of 8x8 cells and brightened by 40, capped at 255: at (0, 0), a stripe
        // cell, a channel starting at 230 becomes 255, not 270.
        const bool stripe = ((x / 8) + (y / 8)) % 7 == 0;
        const auto mix = [t, stripe](std::uint8_t a, std::uint8_t b) {
            const double v = a + (b - a) * t;
            return std::uint8_t(stripe ? std::min(255.0, v + 40) : v);
        };
        return Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
    };
}

std::optional<std::string> ffmpegMedia(const std::vector<std::string>& arguments, const std::string& extension) {
    static std::mutex lock;
    static std::map<std::vector<std::string>, std::optional<std::string>> made;
    // Held while ffmpeg runs, so a second caller with the same arguments waits and then finds the
    // result in the cache. Failures are cached too and not tried again.
    std::lock_guard guard(lock);
    const auto key = [&] {
        auto k = arguments;
        k.push_back(extension);
        return k;
    }();
    if (const auto it = made.find(key); it != made.end())
        return it->second;

    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    std::string pattern = (error ? std::filesystem::path("/tmp") : folder) / "zelvo-demo-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on pattern is the name of the new folder.
    if (!mkdtemp(pattern.data()))
        return made[key] = std::nullopt;
    const std::string output = pattern + "/media." + extension;
    // A fixed argument list, no shell: nothing of the arguments is read as a command.
    std::vector<std::string> words = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.push_back(output);
    // These pointers lead into the strings of words, which must not change or go away before the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::optional<std::string> content;
    if (spawned == 0) {
        int status = 0;
        // A signal can interrupt the wait; it is then repeated, so that the output is not read
        // before ffmpeg has ended.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::ifstream in(output, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // An empty or unreadable output counts as a failure, even after exit status 0.
            if (in && !bytes.str().empty())
                content = bytes.str();
        }
    }
    std::filesystem::remove_all(pattern, error);
    return made[key] = content;
}

} // namespace zelvo::dev::demo
