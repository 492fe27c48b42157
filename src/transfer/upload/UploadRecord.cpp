/*
 * Turns an upload record into the text of one JSON object and back, and keeps the ordered sets of
 * chunk numbers a record holds. encode writes the fields in a fixed order, with null for optional
 * values that are not set. decode parses the text and takes each field through Reader, which fills
 * in defaults for absent fields and throws an error naming the field for values it cannot accept.
 * The key names tie both directions together: a key renamed on one side only would be read as
 * absent, without an error.
 */
#include "transfer/upload/UploadRecord.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zelvo {

using Json = nlohmann::ordered_json;

// Two containers are kept in step: m_members answers whether an index is there, m_order remembers
// when it came. Inserting 3, 1, 3 leaves the order 3, 1 and returns false for the last.
bool ChunkSet::insert(int index) {
    if (m_members.contains(index))
        return false;
    m_members.insert(index);
    m_order.append(index);
    return true;
}

// The hash set is asked first, so an absent index costs no search. For a present one, removeOne()
// walks the list, which takes time in proportion to its length.
bool ChunkSet::remove(int index) {
    if (!m_members.remove(index))
        return false;
    m_order.removeOne(index);
    return true;
}

void ChunkSet::clear() {
    m_order.clear();
    m_members.clear();
}

// Stands in for a record that could not be read. The fixed id is how a caller can tell it from a
// real one; both times are the same instant.
UploadRecord UploadRecord::placeholder() {
    UploadRecord record;
    record.id = QStringLiteral("error");
    record.fileType = 1;
    record.createTime = QDateTime::currentDateTime();
    record.updatedTime = record.createTime;
    return record;
}

namespace uploadrecord {

namespace {

// The JSON library works on UTF-8 and throws on other bytes when it writes, so texts go through
// here first. It also serves as the converter for indexMap.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Keeps "not set" apart from an empty text: the first becomes null, the second "", and decoding
// returns them as they were.
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(utf8(*text)) : Json(nullptr);
}

// A JSON array keeps its order, and Reader::chunks inserts in that order again, so a sequence of
// chunks survives saving and loading.
Json chunkList(const ChunkSet& set) {
    Json list = Json::array();
    for (const int index : set.values())
        list.push_back(index);
    return list;
}

// JSON keys are texts, so index 12 is written as "12"; Reader::indexOf turns it back into a
// number.
template <typename Map, typename Convert> Json indexMap(const Map& map, Convert convert) {
    Json object = Json::object();
    // The keys of a map are distinct: append them. operator[] of an ordered object searches the
    // keys it has, which makes a record of 1,000 chunks cost a million comparisons per save.
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.reserve(std::size_t(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        members.emplace_back(std::to_string(it.key()), convert(it.value()));
    return object;
}

// Reads one stored object by the decoding rules; every refusal names the field.
class Reader {
public:
    explicit Reader(const Json& object) : m_object(object) {}

    // A stored null comes back as a pointer to a null value, not as nullptr, which is why the
    // readers below test for both.
    const Json* find(const char* key) const {
        const auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

    // The stored value's text form; absent or null is no text.
    std::optional<QString> optionalText(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::nullopt;
        if (value->is_string())
            return QString::fromStdString(value->get<std::string>());
        // Other types keep their JSON spelling: an id stored as the number 42 reads as "42".
        return QString::fromStdString(value->dump());
    }
    QString text(const char* key) const { return optionalText(key).value_or(QString()); }

    // A JSON integer or a text holding a decimal integer; absent or null is 0.
    qint64 integer(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return 0;
        if (value->is_number_integer())
            return value->get<qint64>();
        // " 17 " gives 17, while "17.5" and an empty text are refused. A JSON 17.0 is refused too,
        // because the library counts it as a floating-point number.
        if (value->is_string()) {
            bool ok = false;
            const qint64 parsed = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
            if (ok)
                return parsed;
        }
        fail(key, "is not an integer");
    }

    // A JSON number or a text holding a number; absent or null is 0.
    double number(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return 0;
        if (value->is_number())
            return value->get<double>();
        // Qt also accepts "nan" and "inf" as numbers, so the result must be finite as well before
        // it is taken.
        if (value->is_string()) {
            bool ok = false;
            const double parsed = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
            if (ok && std::isfinite(parsed))
                return parsed;
        }
        fail(key, "is not a number");
    }

    // Stricter than integer(): an index given as text is refused. A repeated index is dropped by
    // the set, so the result can be shorter than the stored list.
    ChunkSet chunks(const char* key) const {
        ChunkSet set;
        const Json* value = find(key);
        if (!value || value->is_null())
            return set;
        if (!value->is_array())
            fail(key, "is not a list");
        for (const Json& element : *value) {
            if (!element.is_number_integer())
                fail(key, "holds a chunk index that is not an integer");
            set.insert(checkedIndex(key, element.get<qint64>()));
        }
        return set;
    }

    // Chunk index -> text; nullopt when absent or null.
    std::optional<QMap<int, QString>> textsByIndex(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_object())
            fail(key, "is not an object");
        // Keys are compared as numbers here: "1" and "01" are the same index, and the later one
        // wins.
        QMap<int, QString> map;
        for (auto it = value->begin(); it != value->end(); ++it)
            map.insert(indexOf(key, it.key()),
                       it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump()));
        return map;
    }

    // Absent and null give an empty map, without the distinction textsByIndex makes. The values
    // must be JSON integers.
    QMap<int, qint64> integersByIndex(const char* key) const {
        QMap<int, qint64> map;
        const Json* value = find(key);
        if (!value || value->is_null())
            return map;
        if (!value->is_object())
            fail(key, "is not an object");
        for (auto it = value->begin(); it != value->end(); ++it) {
            if (!it->is_number_integer())
                fail(key, "holds a value that is not an integer");
            map.insert(indexOf(key, it.key()), it->get<qint64>());
        }
        return map;
    }

    // No headers and an empty set of headers stay different: the first is nullopt, the second an
    // empty map.
    std::optional<QMap<QString, QString>> headers(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_object())
            fail(key, "is not an object");
        QMap<QString, QString> map;
        for (auto it = value->begin(); it != value->end(); ++it)
            map.insert(QString::fromStdString(it.key()),
                       it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump()));
        return map;
    }

    // Milliseconds since the epoch; the current time when absent.
    QDateTime time(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return QDateTime::currentDateTime();
        // Times are not accepted as text, unlike the fields read by integer(). A stored 0 is the
        // epoch and not the current time.
        if (!value->is_number_integer())
            fail(key, "is not a time in milliseconds");
        return QDateTime::fromMSecsSinceEpoch(value->get<qint64>());
    }

    // Unlike integer(), an absent value is not turned into 0, and a number given as text is
    // refused.
    std::optional<qint64> optionalInteger(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_number_integer())
            fail(key, "is neither an integer nor null");
        return value->get<qint64>();
    }

    // Puts field and reason together, for example "status is outside 0-5". As it does not return,
    // the readers need no value after it; being static, it also serves decode directly.
    [[noreturn]] static void fail(const char* key, const char* what) {
        throw UploadRecordError(std::string(key) + " " + what);
    }

private:
    // The range is tested before narrowing: 4294967296 cast to a 32-bit int would become 0 and
    // pass for the first chunk.
    static int checkedIndex(const char* key, qint64 index) {
        if (index < 0 || index > std::numeric_limits<int>::max())
            fail(key, "holds a chunk index out of range");
        return int(index);
    }
    // "7" gives 7 and "x" is refused here; "-1" is a number and is refused by the range test.
    static int indexOf(const char* key, const std::string& text) {
        bool ok = false;
        const qint64 index = QString::fromStdString(text).toLongLong(&ok);
        if (!ok)
            fail(key, "has a key that is not a chunk index");
        return checkedIndex(key, index);
    }

    // A reference and not a copy, so the parsed object must outlive the reader; in decode both are
    // locals, the object declared first.
    const Json& m_object;
};

} // namespace

QString encode(const UploadRecord& r) {
    Json o = Json::object();
    o["id"] = utf8(r.id);
    o["filePath"] = utf8(r.filePath);
    o["fileName"] = utf8(r.fileName);
    o["totalBytes"] = r.totalBytes;
    o["storageHost"] = utf8(r.storageHost);
    o["uploadId"] = utf8(r.uploadId);
    o["encryptedFileName"] = utf8(r.encryptedFileName);
    o["totalChunks"] = r.totalChunks;
    o["chunkSize"] = r.chunkSize;
    o["fileId"] = utf8(r.fileId);
    o["fileType"] = r.fileType;
    o["fileCategory"] = r.fileCategory;
    o["fileThumbnail"] = optionalText(r.fileThumbnail);
    if (r.headers) {
        Json headers = Json::object();
        for (auto it = r.headers->cbegin(); it != r.headers->cend(); ++it)
            headers[utf8(it.key())] = utf8(it.value());
        o["headers"] = std::move(headers);
    } else {
        // Null keeps a record without headers apart from one whose headers are empty, which is
        // written as {}.
        o["headers"] = nullptr;
    }
    // Stored as a number, so changing the order of the status values would change the meaning of
    // records already saved.
    o["status"] = int(r.status);
    o["progress"] = r.progress; // a double: nlohmann writes 1 as 1.0
    o["uploadedBytes"] = r.uploadedBytes;
    o["speed"] = r.speed;
    o["createTime"] = r.createTime.toMSecsSinceEpoch();
    o["updatedTime"] = r.updatedTime.toMSecsSinceEpoch();
    o["localPath"] = optionalText(r.localPath);
    o["errorMessage"] = optionalText(r.errorMessage);
    o["fileMd5"] = optionalText(r.fileMd5);
    o["sliceMd5"] = optionalText(r.sliceMd5);
    // Null until the file has been hashed. UploadManager::prepare reuses stored digests only when
    // this map is present, and an empty map counts as present.
    o["chunkMd5s"] = r.chunkMd5s ? indexMap(*r.chunkMd5s, utf8) : Json(nullptr);
    o["md5Progress"] = r.md5Progress;
    o["pendingChunks"] = chunkList(r.pendingChunks);
    o["uploadingChunks"] = chunkList(r.uploadingChunks);
    o["completedChunks"] = chunkList(r.completedChunks);
    // This map has no unset state: an empty one is written as {}, and decode reads null or an
    // absent key as empty too.
    o["chunkUrls"] = indexMap(r.chunkUrls, utf8);
    o["chunkRetries"] = indexMap(r.chunkRetries, [](qint64 v) { return Json(v); });
    o["chunkUrlsTimestamp"] = r.chunkUrlsTimestamp ? Json(*r.chunkUrlsTimestamp) : Json(nullptr);
    return QString::fromStdString(o.dump());
}

// The parser is told not to throw, so broken JSON and JSON of another kind both leave as
// UploadRecordError, the one type decodeOrPlaceholder catches.
UploadRecord decode(const QString& text) {
    const Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw UploadRecordError("not a JSON object");
    const Reader in(parsed);
    UploadRecord r;
    r.id = in.text("id");
    r.filePath = in.text("filePath");
    r.fileName = in.text("fileName");
    r.totalBytes = in.integer("totalBytes");
    r.storageHost = in.text("storageHost");
    r.uploadId = in.text("uploadId");
    r.encryptedFileName = in.text("encryptedFileName");
    r.totalChunks = int(in.integer("totalChunks"));
    r.chunkSize = in.integer("chunkSize");
    r.fileId = in.text("fileId");
    r.fileType = int(in.integer("fileType"));
    r.fileCategory = int(in.integer("fileCategory"));
    r.fileThumbnail = in.optionalText("fileThumbnail");
    r.headers = in.headers("headers");
    const qint64 status = in.integer("status");
    // Tested before the cast, so that a number without a status does not become an enum value that
    // no code handles.
    if (status < 0 || status > 5)
        Reader::fail("status", "is outside 0-5");
    r.status = UploadStatus(status);
    r.progress = in.number("progress");
    r.uploadedBytes = in.integer("uploadedBytes");
    r.speed = in.integer("speed");
    r.createTime = in.time("createTime");
    r.updatedTime = in.time("updatedTime");
    r.localPath = in.optionalText("localPath");
    r.errorMessage = in.optionalText("errorMessage");
    r.fileMd5 = in.optionalText("fileMd5");
    r.sliceMd5 = in.optionalText("sliceMd5");
    r.chunkMd5s = in.textsByIndex("chunkMd5s");
    r.md5Progress = in.number("md5Progress");
    r.pendingChunks = in.chunks("pendingChunks");
    r.uploadingChunks = in.chunks("uploadingChunks");
    r.completedChunks = in.chunks("completedChunks");
    r.chunkUrls = in.textsByIndex("chunkUrls").value_or(QMap<int, QString>());
    r.chunkRetries = in.integersByIndex("chunkRetries");
    r.chunkUrlsTimestamp = in.optionalInteger("chunkUrlsTimestamp");
    return r;
}

// For callers that want a record in any case: one unreadable text does not stop the loading of the
// others. Exceptions of other types still pass through.
UploadRecord decodeOrPlaceholder(const QString& text) {
    try {
        return decode(text);
    } catch (const UploadRecordError&) {
        return UploadRecord::placeholder();
    }
}

} // namespace uploadrecord

} // namespace zelvo
