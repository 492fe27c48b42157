/*
 * Keeps each user's tree of folders and files in a SQLite table, with the bytes in separate files
 * on disk named by random keys. Public calls check names and ids first, then do their reads and
 * writes under one database lock; changes that span several rows run in a transaction. Trashing
 * flags just the chosen entry, so whether something is visible depends on its whole chain of
 * parents, and the lookups go through that check. Copies share content files, so purging removes a
 * disk file only after the rows are gone and no other row names its key.
 */
#include "FileStore.h"

#include "ServiceTexts.h"

#include "Crypto.h"
#include "Database.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

namespace zelvo::dev {

namespace {

// A NULL parent_id puts an entry in the user's root; type is 1 for a file and 2 for a folder. The
// trashed flag is set on the entry that was deleted, not on what lies below it, and recycle_bin
// holds one row for each such entry. The statements run at each construction of the store, so they
// must stay repeatable. The two token indexes are partial: they cover just the rows that have a
// token.
constexpr const char* kFilesSchema = R"sql(
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL,
    parent_id INTEGER,
    name TEXT NOT NULL,
    type INTEGER NOT NULL,
    size INTEGER NOT NULL DEFAULT 0,
    category INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    content_key TEXT NOT NULL DEFAULT '',
    thumb_key TEXT NOT NULL DEFAULT '',
    thumb_token TEXT NOT NULL DEFAULT '',
    direct_token TEXT NOT NULL DEFAULT '',
    is_direct INTEGER NOT NULL DEFAULT 0,
    trashed INTEGER NOT NULL DEFAULT 0
);
DROP INDEX IF EXISTS files_by_parent;
CREATE INDEX IF NOT EXISTS files_in_listing_order ON files(user_id, parent_id, trashed, type DESC, name, id);
DROP INDEX IF EXISTS files_by_name;
-- With the trashed flag in it the planner takes it for a name check instead of scanning the
-- folder's whole listing, which made each new name cost as much as the folder had entries.
CREATE INDEX IF NOT EXISTS files_by_live_name ON files(user_id, parent_id, name, trashed);
CREATE INDEX IF NOT EXISTS files_by_direct_token ON files(direct_token) WHERE direct_token <> '';
CREATE INDEX IF NOT EXISTS files_by_thumb_token ON files(thumb_token) WHERE thumb_token <> '';
CREATE TABLE IF NOT EXISTS recycle_bin (
    entry_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL,
    deleted_at TEXT NOT NULL
);
)sql";

// The order is a contract with nodeFromRow, which reads the columns by position. A column added or
// moved here has to be changed there and in the hand-written select of listRecycleBin too.
constexpr const char* kFileColumns =
    "id, user_id, parent_id, name, type, size, category, created_at, content_key, thumb_key, thumb_token, "
    "direct_token, is_direct, trashed";

// Page ends remembered for listings; forgotten all at once when there are more.
constexpr std::size_t kMaxPageEnds = 1024;

// Deep enough for any real tree; stops a walk that a corrupted table could make endless.
constexpr int kMaxDepth = 4096;

const std::string kMsgBadName = "文件名不合法";
const std::string kMsgBadPage = "请求参数错误";
const std::string kMsgNameTaken = "该目录下已存在同名文件或文件夹";
const std::string kMsgMoveIntoItself = "不能将文件夹移动到自身或其子文件夹中";
const std::string kMsgCopyIntoItself = "不能将文件夹复制到自身或其子文件夹中";
const std::string kMsgNotAFolder = "目标不是文件夹";
const std::string kMsgFolderHasNoLink = "文件夹没有直链";
const std::string kMsgNotInBin = "回收站中不存在该文件";

// Turns a missing parent into SQL NULL. Queries compare it with "parent_id IS ?", since "= NULL"
// is true for no row and the root would look empty.
Database::Value parentValue(std::optional<std::int64_t> parent) {
    if (parent)
        return *parent;
    return nullptr;
}

// Expects the columns in the order of kFileColumns. Index 7 fills createdAt with whatever date the
// query selected; the recycle bin listing puts the deletion time there.
FileNode nodeFromRow(const Database::Row& row) {
    FileNode n;
    n.id = Database::asInt(row[0]);
    n.userId = Database::asInt(row[1]);
    // NULL must stay an empty optional: it means the root, which has no row and thus no id.
    if (!std::holds_alternative<std::nullptr_t>(row[2]))
        n.parentId = Database::asInt(row[2]);
    n.name = Database::asText(row[3]);
    n.type = int(Database::asInt(row[4]));
    n.size = Database::asInt(row[5]);
    n.category = int(Database::asInt(row[6]));
    n.createdAt = Database::asText(row[7]);
    n.contentKey = Database::asText(row[8]);
    n.thumbKey = Database::asText(row[9]);
    n.thumbToken = Database::asText(row[10]);
    n.directToken = Database::asText(row[11]);
    n.isDirect = Database::asInt(row[12]) != 0;
    n.trashed = Database::asInt(row[13]) != 0;
    return n;
}

// UTC in a fixed-width layout, so comparing two of these texts also compares the times; the
// recycle bin's ordering by deleted_at relies on that. Resolution is one second.
std::string nowIso() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Accepts exactly 32 lowercase hex digits, the form of the tokens made by crypto::randomHex(16).
// Rows without a link hold an empty token, and the length check keeps an empty request from
// matching them.
bool isHexToken(const std::string& token) {
    return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Characters that show nothing, or only as space: separators, format and bidirectional controls,
// joiners, fillers, variation selectors, tags.
bool isBlankOrInvisible(char32_t c) {
    // Both ends of a range are included. The ranges are scanned one by one, so their order does
    // not matter.
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x0009, 0x000D},   {0x0020, 0x0020},   {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
        {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x1680, 0x1680},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},
        {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
    };
    // With c = 0x200B the range 0x2000 to 0x200F matches, so a zero-width space counts as blank.
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// True when every character of the UTF-8 text is blank or invisible (also for ""). Text that is
// not UTF-8 counts as visible: it is refused, if at all, elsewhere.
bool showsNothing(const std::string& text) {
    // Decodes one character per round and stops at the first visible one. The step at the end is
    // the character's byte length, so the index always stands on a lead byte.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: 0xE3 >> 4 is 0xE, so three
        // bytes. A stray continuation byte such as 0x80 fits no pattern and gets 0.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // Also catches a sequence cut off by the end of the text, so the loop below cannot read
        // past it.
        if (length == 0 || i + length > text.size())
            return false;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For E3 80 80 the value goes 0x3, 0xC0, 0x3000, which is the ideographic
        // space and counts as blank.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (!isBlankOrInvisible(c))
            return false;
        i += length;
    }
    return true;
}

// Throws kInvalid for a name that could not be shown or could be taken for a path. An empty name
// is refused through showsNothing, which is true for it. The limit counts UTF-8 bytes, not
// characters, so a three-byte character uses three of them.
void checkName(const std::string& name) {
    const bool blank = showsNothing(name);
    // The cast matters: where char is signed, the bytes of non-ASCII characters are negative and
    // would all pass for control characters.
    const bool control = std::any_of(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (blank || control || name.size() > FileStore::kMaxNameBytes || name == "." || name == ".." ||
        name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        throw FileStoreError(FileStore::kInvalid, kMsgBadName);
}

// LIKE pattern of a literal substring.
std::string likeSubstring(const std::string& keyword) {
    // The result fits only a LIKE with ESCAPE '\'. The keyword 50%_a becomes %50\%\_a%, so the
    // user's own percent sign and underscore match literally.
    std::string escaped = "%";
    for (char c : keyword) {
        if (c == '%' || c == '_' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped + "%";
}

// One write transaction under the database lock; rolled back unless committed.
class Transaction {
public:
    // The lock is taken before BEGIN, so no other holder of it can slip statements into the
    // transaction. The mutex is recursive, which lets find, insert and other methods that lock
    // again run inside. BEGIN IMMEDIATE claims the write lock at once rather than at the first
    // update.
    explicit Transaction(Database& db) : m_db(db), m_lock(db.lock()) { m_db.exec("BEGIN IMMEDIATE"); }
    // Runs on any exit without commit, also when an exception leaves the caller. The body finishes
    // before m_lock is destroyed, so the rollback still happens under the lock.
    ~Transaction() {
        if (!m_done) {
            try {
                m_db.exec("ROLLBACK");
            } catch (const std::exception&) {
                // The statement that failed may already have ended the transaction.
            }
        }
    }
    void commit() {
        // The flag is set after COMMIT succeeds; if COMMIT throws, the destructor still tries to
        // roll back.
        m_db.exec("COMMIT");
        m_done = true;
    }

private:
    Database& m_db;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_done = false;
};

} // namespace

// Both steps can be repeated on an existing store: the directory is left as it is when present,
// and the schema creates only what is absent.
FileStore::FileStore(Database& db, std::string contentDir) : m_db(db), m_contentDir(std::move(contentDir)) {
    std::filesystem::create_directories(m_contentDir);
    m_db.exec(kFilesSchema);
}

// The two optionals answer different questions: an empty outer one means the text is no folder id,
// an empty inner one means the root. So "-1" gives the root, "12" gives folder 12, and "0" or
// "abc" gives nothing.
std::optional<std::optional<std::int64_t>> FileStore::parseFolderId(const std::string& text) {
    if (text == "-1")
        return std::optional<std::int64_t>{};
    if (const auto id = parseEntryId(text))
        return std::optional<std::int64_t>{*id};
    return std::nullopt;
}

std::optional<std::int64_t> FileStore::parseEntryId(const std::string& text) {
    // 18 digits are at most 999999999999999999, which fits into 64 bits, so stoll cannot throw for
    // range. Signs and spaces fail the digit test; leading zeros are accepted, so "007" is 7.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::int64_t id = std::stoll(text);
    if (id <= 0)
        return std::nullopt;
    return id;
}

int FileStore::categoryForName(const std::string& name) {
    static const std::set<std::string> image{"jpg", "jpeg", "png", "gif", "bmp", "webp", "ico"};
    static const std::set<std::string> audio{"mp3", "wav", "flac", "aac", "ogg", "wma", "m4a"};
    static const std::set<std::string> video{"mp4",  "avi", "mov", "mkv", "wmv", "flv",
                                             "webm", "m4v", "3gp", "ts",  "rmvb"};
    static const std::set<std::string> archive{"zip",  "rar", "7z",  "tar",  "gz",  "bz2", "xz",  "lz",
                                               "lzma", "z",   "arj", "cab",  "rpm", "pkg", "img", "nrg",
                                               "jar",  "war", "tgz", "tbz2", "txz", "taz"};
    static const std::set<std::string> document{
        "doc",  "docx", "xls",  "xlsx",  "xlsm",  "ppt",  "pptx", "csv",  "tsv",   "dotm", "xlt",   "xltm",
        "dot",  "dotx", "xlam", "xla",   "pages", "wps",  "dps",  "et",   "ett",   "wpt",  "odt",   "ods",
        "ots",  "odp",  "six",  "ott",   "fodt",  "fods", "vsd",  "vsdx", "wmf",   "emf",  "psd",   "eps",
        "pdf",  "ofd",  "rtf",  "xmind", "bpmn",  "eml",  "epub", "obj",  "3ds",   "stl",  "ply",   "gltf",
        "glb",  "off",  "3dm",  "fbx",   "dae",   "wrl",  "3mf",  "ifc",  "brep",  "step", "fcstd", "bim",
        "dwg",  "dxf",  "dwf",  "iges",  "igs",   "dwt",  "dng",  "dwfx", "cf2",   "plt",  "txt",   "xml",
        "md",   "java", "php",  "py",    "js",    "css",  "html", "htm",  "xhtml", "log",  "ini",   "cfg",
        "conf", "json", "yaml", "yml",   "sql",   "tif",  "tiff", "tga",  "svg",   "dcm",  "drawio"};
    // Takes what follows the last dot, or the whole name when there is none: "photo.JPG" gives jpg
    // and category 1, a file called just "pdf" gives 5, "archive." leaves nothing and gives 9.
    const auto dot = name.rfind('.');
    const std::string piece = lowerAscii(dot == std::string::npos ? name : name.substr(dot + 1));
    if (piece.empty())
        return 9;
    if (image.count(piece))
        return 1;
    if (audio.count(piece))
        return 2;
    if (video.count(piece))
        return 3;
    if (archive.count(piece))
        return 4;
    if (document.count(piece))
        return 5;
    return 9;
}

// Walks from the entry up to the root and fails at the first row that is absent, trashed or owned
// by someone else. The walk is needed because a file inside a trashed folder keeps trashed = 0
// itself. Takes no lock, so callers hold it to see one consistent chain.
bool FileStore::isLive(std::int64_t userId, std::int64_t id) const {
    std::optional<std::int64_t> current = id;
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
        const auto rows =
            m_db.query("SELECT user_id, parent_id, trashed FROM files WHERE id = ?", {*current});
        if (rows.empty() || Database::asInt(rows[0][0]) != userId || Database::asInt(rows[0][2]) != 0)
            return false;
        if (std::holds_alternative<std::nullptr_t>(rows[0][1]))
            return true;
        current = Database::asInt(rows[0][1]);
    }
    // Reached only when the depth limit ran out; such an entry counts as not live.
    return false;
}

std::optional<FileNode> FileStore::find(std::int64_t userId, std::int64_t id) const {
    // Held over both the check and the read, so the row cannot change between them. An unknown id,
    // another user's entry and a trashed one all give the same empty result.
    auto guard = m_db.lock();
    if (!isLive(userId, id))
        return std::nullopt;
    const auto rows = m_db.query(std::string("SELECT ") + kFileColumns + " FROM files WHERE id = ?", {id});
    if (rows.empty())
        return std::nullopt;
    return nodeFromRow(rows[0]);
}

// Returns the folder's row, or throws kNotFound or kNotAFolder. Many callers drop the result and
// use it purely as a check of the target.
FileNode FileStore::folderOrThrow(std::int64_t userId, std::optional<std::int64_t> folder) const {
    if (!folder) {
        // The root has no row, so a node of type 2 with no parent stands in for it, and callers
        // need no special case.
        FileNode root;
        root.userId = userId;
        root.type = 2;
        return root;
    }
    const auto node = find(userId, *folder);
    if (!node)
        throw FileStoreError(kNotFound, kMsgFolderNotFound);
    if (node->type != 2)
        throw FileStoreError(kNotAFolder, kMsgNotAFolder);
    return *node;
}

// The folder counts as inside itself: the first comparison is made before any step upwards. That
// lets move and copy refuse a folder as its own target with the same test. The root is inside
// nothing and gives false.
bool FileStore::isInside(std::int64_t userId, std::optional<std::int64_t> folder,
                         std::int64_t ancestor) const {
    std::optional<std::int64_t> current = folder;
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
        if (*current == ancestor)
            return true;
        const auto rows =
            m_db.query("SELECT parent_id FROM files WHERE id = ? AND user_id = ?", {*current, userId});
        if (rows.empty() || std::holds_alternative<std::nullptr_t>(rows[0][0]))
            return false;
        current = Database::asInt(rows[0][0]);
    }
    return false;
}

// Only siblings that are not trashed count, so a deleted entry does not block its old name. The
// entry given as "except" is left out, so it does not clash with itself.
bool FileStore::nameTaken(std::int64_t userId, std::optional<std::int64_t> parent, const std::string& name,
                          std::int64_t except) const {
    return !m_db.query(
                    "SELECT 1 FROM files WHERE user_id = ? AND parent_id IS ? AND trashed = 0 AND name = ? "
                    "AND id <> ? LIMIT 1",
                    {userId, parentValue(parent), name, except})
                .empty();
}

// Numbers the name until it is free among the live siblings. The caller must keep the lock until
// the row is written, or another writer could take the name in between.
std::string FileStore::freeName(std::int64_t userId, std::optional<std::int64_t> parent,
                                const std::string& name) const {
    if (!nameTaken(userId, parent, name))
        return name;
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" becomes ".profile(1)". Only the
    // last dot counts: "a.tar.gz" becomes "a.tar(1).gz", then "a.tar(2).gz".
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    for (int i = 1;; ++i) {
        const std::string candidate = stem + "(" + std::to_string(i) + ")" + extension;
        if (!nameTaken(userId, parent, candidate))
            return candidate;
    }
}

FileStore::Page FileStore::list(std::int64_t userId, std::optional<std::int64_t> folder, int page,
                                int pageSize, const std::string& keyword, bool foldersOnly) const {
    // Checked before any arithmetic, so the offsets below cannot be negative and a single request
    // cannot ask for more than kMaxPageSize rows.
    if (page < 1 || pageSize < 1 || pageSize > kMaxPageSize)
        throw FileStoreError(kInvalid, kMsgBadPage);
    // Held to the end so that the items and the total describe the same state; listChildren relies
    // on this lock as well.
    auto guard = m_db.lock();
    folderOrThrow(userId, folder);
    if (keyword.empty())
        return listChildren(userId, folder, page, pageSize, foldersOnly);
    // Everything live below the folder, then the names that contain the keyword.
    const std::string typeFilter = foldersOnly ? " AND type = 2" : "";
    // Widened before multiplying, as a large page number times the page size can exceed an int.
    // Page 3 with 50 per page skips 100.
    const std::int64_t offset = std::int64_t(page - 1) * pageSize;
    // Starts from the folder's live children and descends only through rows that are not trashed,
    // so everything under a trashed subfolder drops out without a walk up for each hit. The
    // numbered parameters let the page query and the count share this text and the first three
    // values.
    const std::string live =
        "WITH RECURSIVE live(id) AS ("
        " SELECT id FROM files WHERE user_id = ?1 AND parent_id IS ?2 AND trashed = 0"
        " UNION ALL"
        " SELECT f.id FROM files f JOIN live l ON f.parent_id = l.id WHERE f.trashed = 0) ";
    const std::string where =
        " FROM files WHERE id IN (SELECT id FROM live) AND name LIKE ?3 ESCAPE '\\'" + typeFilter;
    const std::string pattern = likeSubstring(keyword);
    Page result;
    for (const auto& row :
         m_db.query(live + "SELECT " + kFileColumns + where + " ORDER BY type DESC, name, id LIMIT ?4 OFFSET ?5",
                    {userId, parentValue(folder), pattern, std::int64_t(pageSize), offset}))
        result.items.push_back(nodeFromRow(row));
    // Counts matches over all pages, with the same filter as the page query but without its limit.
    result.total = Database::asInt(
        m_db.query(live + "SELECT COUNT(*)" + where, {userId, parentValue(folder), pattern})[0][0]);
    return result;
}

// Folders (type 2) come before files (type 1), each by name and id: the order of the index
// files_in_listing_order, so that no page sorts the folder. A page whose predecessor's end is
// known seeks to it; any other page skips its offset along the index.
FileStore::Page FileStore::listChildren(std::int64_t userId, std::optional<std::int64_t> folder, int page,
                                        int pageSize, bool foldersOnly) const {
    // The connection's running count of changed rows serves as a version number. Any change to any
    // row raises it, and page ends remembered earlier no longer match, so a page never continues
    // from a position that a write may have shifted.
    const std::int64_t generation = m_db.totalChanges();
    // Stored ids are positive, so 0 can stand for the root in the cache key without meeting a real
    // folder.
    const std::int64_t folderKey = folder.value_or(0);
    const PageEnd* previous = nullptr;
    if (page > 1) {
        // The key holds everything that shapes a listing, page size included: the end of page 2
        // with 20 rows is not the end of page 2 with 50.
        const auto it = m_pageEnds.find({userId, folderKey, foldersOnly, pageSize, page - 1});
        if (it != m_pageEnds.end() && it->second.generation == generation)
            previous = &it->second;
    }

    const std::string select = std::string("SELECT ") + kFileColumns +
                               " FROM files WHERE user_id = ? AND parent_id IS ? AND trashed = 0";
    std::vector<Database::Row> rows;
    // Adds rows of one type after the given position until the page is full. Types are queried
    // apart because the order runs down by type but up by name and id, which one row comparison
    // cannot express; with the type fixed, (name, id) > (?, ?) is a seek in the index.
    const auto append = [&](int type, const PageEnd* after) {
        // What is still missing from the page: with a page size of 10 and 3 folders already read,
        // files are asked for 7 rows.
        const std::int64_t wanted = pageSize - std::int64_t(rows.size());
        if (wanted <= 0 || (foldersOnly && type != 2))
            return;
        std::vector<Database::Value> params{userId, parentValue(folder), std::int64_t(type)};
        std::string sql = select + " AND type = ?";
        if (after) {
            // The id breaks ties between equal names, so no row is repeated or skipped at a page
            // border.
            sql += " AND (name, id) > (?, ?)";
            params.emplace_back(after->name);
            params.emplace_back(after->id);
        }
        params.emplace_back(wanted);
        for (auto& row : m_db.query(sql + " ORDER BY name, id LIMIT ?", params))
            rows.push_back(std::move(row));
    };
    if (page == 1 || previous) {
        // If the previous page ended among the files, all folders have been listed and only files
        // remain.
        const bool inFiles = previous && previous->type == 1;
        if (!inFiles)
            append(2, previous);
        // A position that lies among the folders says nothing about files, so in that case the
        // files start from their beginning.
        append(1, inFiles ? previous : nullptr);
    } else {
        // The earlier page was never read in full or the data has changed since, so the database
        // counts off the rows to skip. The page read this way is remembered too, and the next one
        // can seek again.
        const std::string typeFilter = foldersOnly ? " AND type = 2" : "";
        rows = m_db.query(
            select + typeFilter + " ORDER BY type DESC, name, id LIMIT ? OFFSET ?",
            {userId, parentValue(folder), std::int64_t(pageSize), std::int64_t(page - 1) * pageSize});
    }

    Page result;
    // The matching generation proves that nothing has changed since the total was counted, which
    // saves a count over the whole folder.
    if (previous) {
        result.total = previous->total;
    } else {
        result.total = Database::asInt(m_db.query("SELECT COUNT(*) FROM files WHERE user_id = ? AND "
                                                  "parent_id IS ? AND trashed = 0" +
                                                      std::string(foldersOnly ? " AND type = 2" : ""),
                                                  {userId, parentValue(folder)})[0][0]);
    }
    for (const auto& row : rows)
        result.items.push_back(nodeFromRow(row));
    // A page that is not full is the last one, so no later page would need its end.
    if (result.items.size() == std::size_t(pageSize)) {
        // "previous" points into this map, so its last use has to come before the clearing.
        // Clearing costs speed at most, since a page without a remembered end falls back to its
        // offset.
        if (m_pageEnds.size() >= kMaxPageEnds)
            m_pageEnds.clear();
        const FileNode& last = result.items.back();
        m_pageEnds[{userId, folderKey, foldersOnly, pageSize, page}] =
            PageEnd{generation, result.total, last.type, last.name, last.id};
    }
    return result;
}

// Writes n.id nowhere: the database assigns the id and the caller gets it back. is_direct is not
// in the column list, so a new row starts with 0 even if the node was read from a file that had a
// direct link.
std::int64_t FileStore::insert(const FileNode& n) {
    auto guard = m_db.lock();
    m_db.execute(
        "INSERT INTO files (user_id, parent_id, name, type, size, category, created_at, content_key, "
        "thumb_key, thumb_token, direct_token, trashed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
        {n.userId, parentValue(n.parentId), n.name, std::int64_t(n.type), n.size, std::int64_t(n.category),
         n.createdAt, n.contentKey, n.thumbKey, n.thumbToken, n.directToken});
    return m_db.lastInsertId();
}

std::string FileStore::contentPath(const std::string& key) const {
    return (std::filesystem::path(m_contentDir) / key).string();
}

// Writes under a temporary name and renames at the end, so the final name appears only once the
// writing is done. Returns the random key that goes into content_key or thumb_key.
std::string FileStore::storeContent(const std::string& bytes) {
    const std::string key = crypto::randomHex(16);
    const std::string path = contentPath(key);
    {
        std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write file content");
    }
    // The block above closes the stream first, so buffered bytes are handed over before the file
    // takes its final name.
    std::filesystem::rename(path + ".tmp", path);
    return key;
}

FileNode FileStore::createFolder(std::int64_t userId, std::optional<std::int64_t> parent,
                                 const std::string& name) {
    checkName(name);
    // Covers the name check and the insert together; otherwise two requests could both find the
    // name free. A taken name is an error here, while files are given a numbered one.
    auto guard = m_db.lock();
    folderOrThrow(userId, parent);
    if (nameTaken(userId, parent, name))
        throw FileStoreError(kNameTaken, kMsgNameTaken);
    FileNode node;
    node.userId = userId;
    node.parentId = parent;
    node.name = name;
    node.type = 2;
    node.createdAt = nowIso();
    node.id = insert(node);
    return node;
}

FileNode FileStore::createFile(std::int64_t userId, std::optional<std::int64_t> parent,
                               const std::string& name, const std::string& content,
                               const std::string& thumbnail) {
    checkName(name);
    FileNode node;
    node.userId = userId;
    node.parentId = parent;
    node.type = 1;
    node.size = std::int64_t(content.size());
    node.category = categoryForName(name);
    node.createdAt = nowIso();
    // Done before the lock is taken, so a large write to disk does not hold up other database
    // work.
    node.contentKey = storeContent(content);
    if (!thumbnail.empty()) {
        node.thumbKey = storeContent(thumbnail);
        node.thumbToken = crypto::randomHex(16);
    }
    auto guard = m_db.lock();
    folderOrThrow(userId, parent);
    // Chosen under the same lock as the insert, so the returned node may carry another name than
    // requested: a second "a.txt" comes back as "a(1).txt".
    node.name = freeName(userId, parent, name);
    node.id = insert(node);
    return node;
}

// For content that already lies in the store, such as under a key from adoptContent. The size is
// recorded as given, not measured, so the caller must pass the real one.
FileNode FileStore::createFileFromContent(std::int64_t userId, std::optional<std::int64_t> parent,
                                          const std::string& name, const std::string& contentKey,
                                          std::int64_t size) {
    checkName(name);
    FileNode node;
    node.userId = userId;
    node.parentId = parent;
    node.type = 1;
    node.size = size;
    node.category = categoryForName(name);
    node.createdAt = nowIso();
    node.contentKey = contentKey;
    auto guard = m_db.lock();
    folderOrThrow(userId, parent);
    node.name = freeName(userId, parent, name);
    node.id = insert(node);
    return node;
}

// Moves the file instead of copying it: the old path is gone afterwards. A rename works only
// within one file system and throws otherwise, so the source must lie on the same one as the
// content directory.
std::string FileStore::adoptContent(const std::string& diskPath) {
    const std::string key = crypto::randomHex(16);
    std::filesystem::rename(diskPath, contentPath(key));
    return key;
}

std::vector<FileNode> FileStore::createFiles(std::int64_t userId, std::optional<std::int64_t> parent,
                                             const std::vector<std::string>& names,
                                             const std::string& content) {
    // All names are checked before anything is written, so one bad name refuses the whole request.
    for (const auto& name : names)
        checkName(name);
    // Stored once; all the new rows share this key, and purge removes the file with the last of
    // them.
    const std::string key = storeContent(content);
    Transaction tx(m_db);
    folderOrThrow(userId, parent);
    const std::string now = nowIso();
    std::vector<FileNode> created;
    created.reserve(names.size());
    for (const auto& name : names) {
        FileNode node;
        node.userId = userId;
        node.parentId = parent;
        node.type = 1;
        node.size = std::int64_t(content.size());
        node.category = categoryForName(name);
        node.createdAt = now;
        node.contentKey = key;
        // Sees the rows inserted earlier in this transaction, so names repeated in the request are
        // numbered too: "a.txt" twice gives "a.txt" and "a(1).txt".
        node.name = freeName(userId, parent, name);
        node.id = insert(node);
        created.push_back(std::move(node));
    }
    tx.commit();
    return created;
}

void FileStore::rename(std::int64_t userId, std::int64_t id, const std::string& name) {
    checkName(name);
    auto guard = m_db.lock();
    const auto node = find(userId, id);
    if (!node)
        throw FileStoreError(kNotFound, kMsgNotFound);
    // Renaming to the current name succeeds without a write, which also leaves the remembered page
    // ends valid.
    if (node->name == name)
        return;
    if (nameTaken(userId, node->parentId, name, id))
        throw FileStoreError(kNameTaken, kMsgNameTaken);
    m_db.execute("UPDATE files SET name = ? WHERE id = ?", {name, id});
}

// Reduces a request to entries that do not lie below one another, in the order given and without
// duplicates. One id that is not live fails the whole request. For folder 5 and a file 9 inside it
// the result is just 5.
std::vector<std::int64_t> FileStore::topLevel(std::int64_t userId,
                                              const std::vector<std::int64_t>& ids) const {
    std::vector<std::int64_t> unique;
    for (const auto id : ids) {
        if (!isLive(userId, id))
            throw FileStoreError(kNotFound, kMsgNotFound);
        if (std::find(unique.begin(), unique.end(), id) == unique.end())
            unique.push_back(id);
    }
    // An entry whose ancestor is in the request goes with that ancestor.
    std::vector<std::int64_t> result;
    for (const auto id : unique) {
        const auto node = find(userId, id);
        const bool covered = std::any_of(unique.begin(), unique.end(), [&](std::int64_t other) {
            // The search starts at the parent, and the entry itself is skipped, so an entry never
            // covers itself.
            return other != id && node->parentId && isInside(userId, node->parentId, other);
        });
        if (!covered)
            result.push_back(id);
    }
    return result;
}

// Only the top entries get the flag and a row in the bin. What lies below keeps trashed = 0 and
// disappears because its parent chain is no longer live, so restoring the folder brings it all
// back with one update. Something trashed earlier inside the folder keeps its own place in the
// bin.
void FileStore::trash(std::int64_t userId, const std::vector<std::int64_t>& ids) {
    if (ids.empty())
        throw FileStoreError(kInvalid, kMsgBadPage);
    Transaction tx(m_db);
    const std::string now = nowIso();
    for (const auto id : topLevel(userId, ids)) {
        m_db.execute("UPDATE files SET trashed = 1 WHERE id = ?", {id});
        m_db.execute("INSERT OR REPLACE INTO recycle_bin (entry_id, user_id, deleted_at) VALUES (?, ?, ?)",
                     {id, userId, now});
    }
    tx.commit();
}

void FileStore::move(std::int64_t userId, const std::vector<std::int64_t>& ids,
                     std::optional<std::int64_t> target) {
    if (ids.empty())
        throw FileStoreError(kInvalid, kMsgBadPage);
    Transaction tx(m_db);
    folderOrThrow(userId, target);
    const auto moving = topLevel(userId, ids);
    // All targets are checked before the first update. A folder moved below itself would form a
    // loop cut off from the root.
    for (const auto id : moving)
        if (target && isInside(userId, target, id))
            throw FileStoreError(kIntoItself, kMsgMoveIntoItself);
    for (const auto id : moving) {
        const auto node = find(userId, id);
        // Already there, so nothing to do. Without this, freeName would find the entry's own name
        // taken and turn "a.txt" into "a(1).txt".
        if (node->parentId == target)
            continue;
        m_db.execute("UPDATE files SET parent_id = ?, name = ? WHERE id = ?",
                     {parentValue(target), freeName(userId, target, node->name), id});
    }
    tx.commit();
}

void FileStore::copy(std::int64_t userId, const std::vector<std::int64_t>& ids,
                     std::optional<std::int64_t> target) {
    if (ids.empty())
        throw FileStoreError(kInvalid, kMsgBadPage);
    Transaction tx(m_db);
    folderOrThrow(userId, target);
    const auto copying = topLevel(userId, ids);
    // Needed for the loop below to end: with the target inside the source, the fresh copies would
    // turn up as further children to copy.
    for (const auto id : copying)
        if (target && isInside(userId, target, id))
            throw FileStoreError(kIntoItself, kMsgCopyIntoItself);
    const std::string now = nowIso();
    // Depth-first over each subtree; content files are shared, thumbnails get addresses of their own.
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> pending; // (source, new parent)
    for (const auto id : copying)
        pending.emplace_back(id, target);
    bool topOfRequest = true;
    // Taken before children are added, so the indexes below it are exactly the entries the request
    // named.
    std::size_t topCount = pending.size();
    // Reads the list from the front while children are added at the end, so a folder's copy has
    // its id before its children need it as their parent. Copying folder 7 with files 8 and 9
    // first handles 7, then 8 and 9 with the new folder as parent.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        topOfRequest = i < topCount;
        // Copied out rather than referenced, because adding children may reallocate the vector.
        const auto [sourceId, newParent] = pending[i];
        const auto rows =
            m_db.query(std::string("SELECT ") + kFileColumns + " FROM files WHERE id = ?", {sourceId});
        FileNode node = nodeFromRow(rows.at(0));
        node.parentId = newParent;
        // Deeper entries go into a folder that was just created, where their names cannot clash
        // with anything but each other, as little as in the source.
        if (topOfRequest)
            node.name = freeName(userId, newParent, node.name);
        node.createdAt = now;
        // A direct link belongs to one entry. Were the token kept, two rows would answer to it,
        // and revoking the original's link would leave the copy's alive.
        node.directToken.clear();
        if (!node.thumbKey.empty())
            node.thumbToken = crypto::randomHex(16);
        const std::int64_t copyId = insert(node);
        if (node.type == 2) {
            for (const auto& child : m_db.query(
                     "SELECT id FROM files WHERE parent_id = ? AND user_id = ? AND trashed = 0 ORDER BY id",
                     {sourceId, userId}))
                pending.emplace_back(Database::asInt(child[0]), copyId);
        }
    }
    tx.commit();
}

// Returns the file's token and creates it on first use, so repeated calls give the same address
// until it is revoked. Both kinds of request share the token; asDirectLink additionally marks the
// file. Folders are refused.
std::string FileStore::contentToken(std::int64_t userId, std::int64_t id, bool asDirectLink) {
    auto guard = m_db.lock();
    const auto node = find(userId, id);
    if (!node)
        throw FileStoreError(kNotFound, kMsgNotFound);
    if (node->type == 2)
        throw FileStoreError(kInvalid, kMsgFolderHasNoLink);
    if (asDirectLink && !node->isDirect)
        m_db.execute("UPDATE files SET is_direct = 1 WHERE id = ?", {id});
    if (!node->directToken.empty())
        return node->directToken;
    const std::string token = crypto::randomHex(16);
    m_db.execute("UPDATE files SET direct_token = ? WHERE id = ?", {token, id});
    return token;
}

// Needs no user, as the token itself grants access. The owner is read from the row and used to
// check the parent chain, so a link stops working while the file or a folder above it is in the
// bin, and works again after a restore unless it was revoked.
std::optional<FileStore::Served> FileStore::resolveDirect(const std::string& token) const {
    if (!isHexToken(token))
        return std::nullopt;
    auto guard = m_db.lock();
    const auto rows = m_db.query(
        std::string("SELECT ") + kFileColumns + " FROM files WHERE direct_token = ? AND type = 1", {token});
    if (rows.empty())
        return std::nullopt;
    const FileNode node = nodeFromRow(rows[0]);
    if (!isLive(node.userId, node.id))
        return std::nullopt;
    return Served{contentPath(node.contentKey), node.name, node.size};
}

// Takes a bare id and checks no permission, so the caller must have established it before. Folders
// and entries that are not live give nothing.
std::optional<FileStore::Served> FileStore::resolveEntry(std::int64_t id) const {
    auto guard = m_db.lock();
    const auto rows = m_db.query(std::string("SELECT ") + kFileColumns + " FROM files WHERE id = ? AND type = 1", {id});
    if (rows.empty())
        return std::nullopt;
    const FileNode node = nodeFromRow(rows[0]);
    if (!isLive(node.userId, node.id))
        return std::nullopt;
    return Served{contentPath(node.contentKey), node.name, node.size};
}

// Clears the stored tokens, after which resolveDirect finds no row for the old addresses and
// contentToken makes a new token on the next request. Without a folder this covers all the user's
// files, trashed ones included.
void FileStore::revokeDirectLinks(std::int64_t userId, std::optional<std::int64_t> folder) {
    auto guard = m_db.lock();
    folderOrThrow(userId, folder);
    if (!folder) {
        m_db.execute("UPDATE files SET direct_token = '' WHERE user_id = ? AND direct_token <> ''", {userId});
        return;
    }
    // Everything below the folder, also below its deleted subfolders: a link of a file restored
    // later must not come back to life either.
    m_db.execute("UPDATE files SET direct_token = '' WHERE direct_token <> '' AND id IN ("
                 "WITH RECURSIVE below(id) AS (SELECT id FROM files WHERE parent_id = ? AND user_id = ? "
                 "UNION SELECT f.id FROM files f JOIN below b ON f.parent_id = b.id WHERE f.user_id = ?) "
                 "SELECT id FROM below)",
                 {*folder, userId, userId});
}

std::optional<FileStore::Served> FileStore::resolveThumbnail(const std::string& token) const {
    if (!isHexToken(token))
        return std::nullopt;
    auto guard = m_db.lock();
    const auto rows =
        m_db.query(std::string("SELECT ") + kFileColumns + " FROM files WHERE thumb_token = ?", {token});
    if (rows.empty())
        return std::nullopt;
    const FileNode node = nodeFromRow(rows[0]);
    // Served while the entry exists, in the recycle bin too (its list shows the picture); an
    // entry deleted for good has no row any more.
    if (node.thumbKey.empty())
        return std::nullopt;
    // The row's size is that of the content, so the picture's own size is read from disk. A
    // picture that cannot be read gives nothing instead of an exception.
    std::error_code error;
    const auto size = std::filesystem::file_size(contentPath(node.thumbKey), error);
    if (error)
        return std::nullopt;
    // The suffix is added to the full name: "photo.jpg" is served as "photo.jpg.png".
    return Served{contentPath(node.thumbKey), node.name + ".png", std::int64_t(size)};
}

// Counts deleted entries, not their contents: a trashed folder with 100 files counts as 1.
std::int64_t FileStore::trashedCount(std::int64_t userId) const {
    return Database::asInt(m_db.query("SELECT COUNT(*) FROM recycle_bin WHERE user_id = ?", {userId})[0][0]);
}

} // namespace zelvo::dev

namespace zelvo::dev {

// Checks that every id is an entry of this user's bin and returns them without duplicates, in the
// order given. A file inside a trashed folder has no bin row of its own and is refused. Callers
// keep the lock, so the answer still holds when they act on it.
std::vector<std::int64_t> FileStore::binEntries(std::int64_t userId,
                                                const std::vector<std::int64_t>& ids) const {
    if (ids.empty())
        throw FileStoreError(kInvalid, kMsgBadPage);
    std::vector<std::int64_t> unique;
    for (const auto id : ids) {
        if (m_db.query("SELECT 1 FROM recycle_bin WHERE entry_id = ? AND user_id = ?", {id, userId}).empty())
            throw FileStoreError(kNotFound, kMsgNotInBin);
        if (std::find(unique.begin(), unique.end(), id) == unique.end())
            unique.push_back(id);
    }
    return unique;
}

FileStore::Page FileStore::listRecycleBin(std::int64_t userId, int page, int pageSize) const {
    if (page < 1 || pageSize < 1 || pageSize > kMaxPageSize)
        throw FileStoreError(kInvalid, kMsgBadPage);
    auto guard = m_db.lock();
    Page result;
    // Spelled out instead of using kFileColumns, because deleted_at takes the place of created_at;
    // the order must still match nodeFromRow. Entries trashed in one request share the same time,
    // so the id decides between them and keeps the paging stable.
    const auto rows =
        m_db.query("SELECT f.id, f.user_id, f.parent_id, f.name, f.type, f.size, f.category, r.deleted_at, "
                   "f.content_key, f.thumb_key, f.thumb_token, f.direct_token, f.is_direct, f.trashed "
                   "FROM recycle_bin r JOIN files f ON f.id = r.entry_id WHERE r.user_id = ? "
                   "ORDER BY r.deleted_at DESC, r.entry_id DESC LIMIT ? OFFSET ?",
                   {userId, std::int64_t(pageSize), std::int64_t(page - 1) * pageSize});
    for (const auto& row : rows)
        result.items.push_back(nodeFromRow(row));
    result.total = trashedCount(userId);
    return result;
}

void FileStore::restore(std::int64_t userId, const std::vector<std::int64_t>& ids) {
    Transaction tx(m_db);
    for (const auto id : binEntries(userId, ids)) {
        const auto rows = m_db.query(std::string("SELECT ") + kFileColumns + " FROM files WHERE id = ?", {id});
        const FileNode node = nodeFromRow(rows.at(0));
        std::optional<std::int64_t> target = node.parentId;
        // The old folder may be purged, or in the bin itself or through a folder above it. The
        // entry then goes to the root, where the user can see it.
        if (target) {
            const auto parent = find(userId, *target);
            if (!parent || parent->type != 2)
                target.reset();
        }
        // The row is still trashed while freeName runs, so it does not collide with itself.
        // Entries restored earlier in this loop do count, so two named "a.txt" for the same folder
        // end as "a.txt" and "a(1).txt".
        m_db.execute("UPDATE files SET trashed = 0, parent_id = ?, name = ? WHERE id = ?",
                     {parentValue(target), freeName(userId, target, node.name), id});
        m_db.execute("DELETE FROM recycle_bin WHERE entry_id = ?", {id});
    }
    tx.commit();
}

// Works in two stages: the rows go in one transaction, and the disk files only after its commit.
// The other order could leave rows without content if the transaction were rolled back.
void FileStore::purge(std::int64_t userId, const std::vector<std::int64_t>& ids) {
    std::set<std::string> keys; // content and thumbnail files the deleted rows used
    {
        Transaction tx(m_db);
        std::vector<std::int64_t> doomed;
        for (const auto id : binEntries(userId, ids)) {
            // The subtree, except children that are in the bin on their own: they stay there.
            std::vector<std::int64_t> pending{id};
            while (!pending.empty()) {
                const std::int64_t current = pending.back();
                pending.pop_back();
                // An inner bin entry handled earlier in this request has already lost its bin row,
                // so the walk from an outer folder meets it again as an ordinary child. Listing it
                // twice would make the key lookup and the deletion run twice.
                if (std::find(doomed.begin(), doomed.end(), current) != doomed.end())
                    continue;
                doomed.push_back(current);
                for (const auto& child :
                     m_db.query("SELECT id FROM files WHERE parent_id = ? AND user_id = ? AND id NOT IN "
                                "(SELECT entry_id FROM recycle_bin)",
                                {current, userId}))
                    pending.push_back(Database::asInt(child[0]));
            }
            m_db.execute("DELETE FROM recycle_bin WHERE entry_id = ?", {id});
        }
        for (const auto id : doomed) {
            // The keys must be read while the rows still exist; the set merges those shared by
            // several entries.
            const auto rows = m_db.query("SELECT content_key, thumb_key FROM files WHERE id = ?", {id});
            for (const auto& value : rows.at(0))
                if (const std::string key = Database::asText(value); !key.empty())
                    keys.insert(key);
            // Entries below that sat in the bin on their own lose their folder; they restore to the root.
            m_db.execute("UPDATE files SET parent_id = NULL WHERE parent_id = ? AND trashed = 1", {id});
        }
        // A folder always enters the list before what was found below it, so going backwards
        // deletes children ahead of their parents.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
            m_db.execute("DELETE FROM files WHERE id = ?", {*it});
        tx.commit();
    }
    // Copies share content files: a file goes only with the last entry that used it.
    for (const auto& key : keys) {
        // Runs after the deletion, so any row found is a remaining user of the file. Both columns
        // are searched, across all users.
        if (!m_db.query("SELECT 1 FROM files WHERE content_key = ?1 OR thumb_key = ?1 LIMIT 1", {key})
                 .empty())
            continue;
        std::error_code ignored;
        // A file that is already gone or cannot be removed does not fail the purge, whose rows are
        // committed by now.
        std::filesystem::remove(contentPath(key), ignored);
    }
}

// Counts what lies directly in the content directory, whether or not a row refers to it. If the
// directory cannot be opened, the iterator is at its end at once and the result is 0.
std::size_t FileStore::contentFileCount() const {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator(m_contentDir, error))
        if (item.is_regular_file())
            ++count;
    return count;
}

} // namespace zelvo::dev
