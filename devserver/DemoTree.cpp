// The demo account's file tree (FileStore::seedDemoTree).
#include "Database.h"
#include "DemoContent.h"
#include "FileStore.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <ctime>

namespace zelvo::dev {

namespace {

// The same plain text body serves names such as .docx or .epub, so those entries are not real
// documents of their type.
std::string text(const std::string& title) {
    return title + "\n\n这是 Zelvo云盘 开发服务器生成的演示文件。\n";
}

// Spreads the demo entries over the past weeks, newest last, so that dates differ.
std::string pastIso(int hoursAgo) {
    const std::time_t when = std::time(nullptr) - std::time_t(hoursAgo) * 3600;
    std::tm tm{};
    // Converted to UTC, which the Z at the end of the format promises.
    gmtime_r(&when, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace

// Fills the tree only for a user without any row in files, so starting the server again on the
// same data folder leaves the user's own changes alone. COUNT(*) returns one row even for an empty
// table, which makes the [0][0] valid. Creation order matters: the ids gathered in created decide
// the dates given at the end.
void FileStore::seedDemoTree(std::int64_t userId) {
    if (Database::asInt(m_db.query("SELECT COUNT(*) FROM files WHERE user_id = ?", {userId})[0][0]) > 0)
        return;
    using demo::Rgb;
    std::vector<std::int64_t> created;
    // Returns the id as an optional, so that the result can be passed on directly as the parent of
    // further entries; std::nullopt as parent stands for the top level.
    const auto folder = [&](std::optional<std::int64_t> parent, const std::string& name) {
        const auto id = createFolder(userId, parent, name).id;
        created.push_back(id);
        return std::optional<std::int64_t>(id);
    };
    const auto file = [&](std::optional<std::int64_t> parent, const std::string& name,
                          const std::string& content, const std::string& thumbnail = {}) {
        created.push_back(createFile(userId, parent, name, content, thumbnail).id);
    };
    const auto image = [&](std::optional<std::int64_t> parent, const std::string& name, Rgb from, Rgb to) {
        const auto pattern = demo::gradient(from, to);
        // The size test comes first because size() - 4 would wrap around for a shorter name, and
        // compare() throws for a position beyond the end.
        const bool isBmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
        // The thumbnail calls the same pattern for 64x48 pixels. Patterns work on pixel
        // coordinates, so it shows the top left corner of the image rather than a scaled copy.
        file(parent, name, isBmp ? demo::bmp(320, 240, pattern) : demo::png(320, 240, pattern),
             demo::png(64, 48, pattern));
    };

    const auto documents = folder(std::nullopt, "文档");
    const auto pictures = folder(std::nullopt, "图片");
    const auto music = folder(std::nullopt, "音乐");
    const auto videos = folder(std::nullopt, "视频");
    const auto archives = folder(std::nullopt, "压缩包");
    const auto batch = folder(std::nullopt, "批量文件");

    file(documents, "项目计划.docx", text("项目计划"));
    file(documents, "季度报表.xlsx", text("季度报表"));
    file(documents, "产品手册.pdf", "%PDF-1.4\n% Zelvo demo\n%%EOF\n");
    file(documents, "演示文稿.pptx", text("演示文稿"));
    file(documents, "说明.md", "# 说明\n\n演示用的 Markdown 文件。\n");
    file(documents, "笔记.txt", text("笔记"));
    file(documents, "主页.html", "<!doctype html><title>Zelvo</title><p>演示页面</p>\n");
    file(documents, "配置.json", "{\"demo\": true}\n");
    file(documents, "电子书.epub", text("电子书"));
    const auto archive = folder(documents, "归档");
    const auto year = folder(archive, "2023");
    const auto quarter = folder(year, "第四季度");
    file(year, "年终总结.docx", text("年终总结"));
    file(quarter, "十二月报表.xls", text("十二月报表"));

    image(pictures, "日出.png", Rgb{255, 140, 0}, Rgb{255, 230, 120});
    image(pictures, "海边.png", Rgb{0, 90, 200}, Rgb{120, 220, 255});
    image(pictures, "森林.png", Rgb{20, 100, 40}, Rgb{160, 220, 120});
    image(pictures, "雪山.bmp", Rgb{200, 210, 230}, Rgb{255, 255, 255});
    image(pictures, "城市夜景.png", Rgb{20, 20, 60}, Rgb{200, 120, 220});
    const auto travel = folder(pictures, "旅行");
    image(travel, "古镇.png", Rgb{140, 80, 40}, Rgb{230, 190, 140});

    // Playable audio and video made by ffmpeg from its own test sources; without ffmpeg the
    // entries are still there (with a text body), so that the tree keeps its shape.
    const auto media = [&](std::optional<std::int64_t> parent, const std::string& name,
                           const std::vector<std::string>& arguments) {
        // The name's ending selects the container ffmpeg writes, so "旅行记录.mp4" passes "mp4". A
        // name without a dot would pass whole, as npos + 1 is 0.
        const std::string extension = name.substr(name.rfind('.') + 1);
        // Runs ffmpeg to its end before going on, so seeding takes as long as all the encodings
        // together.
        file(parent, name, demo::ffmpegMedia(arguments, extension).value_or(text(name)));
    };
    const auto tone = [](int hz, int seconds) {
        return std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100",
                                        "-t", std::to_string(seconds)};
    };
    // Two inputs, the picture source first and the tone second; the options after them apply to
    // the output. yuv420p is the pixel format that players support most widely.
    const auto clip = [](const std::string& source, int hz, int seconds) {
        return std::vector<std::string>{"-f", "lavfi", "-i", source, "-f", "lavfi", "-i",
                                        "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100", "-t",
                                        std::to_string(seconds), "-pix_fmt", "yuv420p", "-shortest"};
    };
    // Needs no ffmpeg: 2 seconds at the default 22050 Hz make 88244 bytes, header included.
    file(music, "晨曲.wav", demo::wav(2.0, 440.0));
    media(music, "夜曲.mp3", tone(523, 8));
    media(music, "民谣.flac", tone(392, 5));

    auto mp4 = clip("testsrc2=size=640x360:rate=25", 440, 10);
    // faststart moves the index to the front of the MP4, so that a player can begin before it has
    // the whole file. The ultrafast preset gives up compression for a shorter seeding time.
    mp4.insert(mp4.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"});
    media(videos, "旅行记录.mp4", mp4);
    auto mkv = clip("smptebars=size=480x270:rate=25", 330, 6);
    mkv.insert(mkv.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
    media(videos, "会议录像.mkv", mkv);
    media(videos, "片段.ts", clip("testsrc=size=320x180:rate=25", 660, 4));

    file(archives, "备份.zip", demo::emptyZip());
    file(archives, "源码.tar.gz", text("源码"));
    file(archives, "资料.7z", text("资料"));

    for (int i = 1; i <= 45; ++i) {
        char name[64];
        // Two digits with a leading zero make the order by name match the order by number, from
        // 第01号文件.txt to 第45号文件.txt.
        std::snprintf(name, sizeof name, "第%02d号文件.txt", i);
        file(batch, name, text(name));
    }

    file(std::nullopt, "欢迎使用.txt", text("欢迎使用 Zelvo云盘"));
    image(std::nullopt, "封面.png", Rgb{90, 60, 200}, Rgb{250, 160, 200});
    file(std::nullopt, "数据.bin", std::string(1536, '\x5a'));
    file(std::nullopt, "README", text("README"));

    // Keeps other threads off the connection during the whole run of updates; execute() locks
    // again inside, which the recursive mutex allows.
    auto guard = m_db.lock();
    const int count = int(created.size());
    // Entries lie 7 hours apart, counted back from now. With the 85 entries created above, the
    // first is dated 595 hours ago, nearly 25 days, and the last 7 hours ago. A folder is created
    // before its contents, so it is also dated earlier than they are.
    for (int i = 0; i < count; ++i)
        m_db.execute("UPDATE files SET created_at = ? WHERE id = ?", {pastIso((count - i) * 7), created[i]});
}

} // namespace zelvo::dev
