/*
 * Converts the user's profile between JSON and UserInfo. fromJson reads the keys through text and
 * integer, which both look them up with field, so an absent key and a null are treated alike. A
 * wrong type throws an error that names the key, so the caller never gets a half-filled struct.
 */
#include "account/UserInfo.h"

#include <limits>
#include <string>

namespace zelvo {

namespace {

// The result points into json and is valid only while that object lives unchanged.
const nlohmann::ordered_json* field(const nlohmann::ordered_json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString text(const nlohmann::ordered_json& json, const char* key) {
    const auto* value = field(json, key);
    if (!value)
        return {};
    if (!value->is_string())
        throw UserInfoFormatError(std::string("user info field ") + key + " is not a string");
    return QString::fromStdString(value->get<std::string>());
}

qint64 integer(const nlohmann::ordered_json& json, const char* key) {
    const auto* value = field(json, key);
    if (!value)
        return 0;
    // Covers signed and unsigned storage, but not floating point: 5 is accepted, 5.0 is rejected.
    if (!value->is_number_integer())
        throw UserInfoFormatError(std::string("user info field ") + key + " is not an integer");
    // The parser stores non-negative integers as unsigned. 9223372036854775807 still fits; one
    // more would turn negative in the conversion below.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        throw UserInfoFormatError(std::string("user info field ") + key + " is out of range");
    return value->get<qint64>();
}

} // namespace

UserInfo UserInfo::fromJson(const nlohmann::ordered_json& json) {
    // find on a non-object simply finds nothing, so without this check an array would pass as a
    // user with all defaults.
    if (!json.is_object())
        throw UserInfoFormatError("user info is not a JSON object");
    UserInfo info;
    info.id = text(json, "ID");
    info.phone = text(json, "phone");
    info.avatar = text(json, "avatar");
    info.nickname = text(json, "nickname");
    info.store = integer(json, "store");
    info.usedStore = integer(json, "usedStore");
    info.vusedStore = integer(json, "vusedStore");
    info.susedStore = integer(json, "susedStore");
    info.status = integer(json, "status");
    info.accessSign = text(json, "accessSign");
    info.accessSign2 = text(json, "accessSign2");
    info.vipEndTime = text(json, "vipEndTime");
    info.svipEndTime = text(json, "svipEndTime");
    return info;
}

nlohmann::ordered_json UserInfo::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // ordered_json keeps the order of insertion, so the order of these statements is the order of
    // the output.
    json["ID"] = id.toStdString();
    json["phone"] = phone.toStdString();
    json["avatar"] = avatar.toStdString();
    json["nickname"] = nickname.toStdString();
    json["store"] = store;
    json["usedStore"] = usedStore;
    json["vusedStore"] = vusedStore;
    json["susedStore"] = susedStore;
    json["status"] = status;
    json["accessSign"] = accessSign.toStdString();
    json["accessSign2"] = accessSign2.toStdString();
    json["vipEndTime"] = vipEndTime.toStdString();
    json["svipEndTime"] = svipEndTime.toStdString();
    return json;
}

} // namespace zelvo
