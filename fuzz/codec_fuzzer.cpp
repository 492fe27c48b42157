// libFuzzer target for the bytes that cross a method channel: the value decoder, the reply
// envelope decoder and the receiving path of a method call up to the handler and its answer.
// Nothing here may crash, read out of bounds or leak, whatever the input.
#include "embedding/MethodChannel.h"
#include "embedding/MethodReply.h"
#include "embedding/StandardCodec.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zelvo::embedding;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Reads arguments the way the plug-ins do (typed lookups with defaults, lists of strings, option
// maps flattened to pairs) and answers in every possible way, including not at all.
void handler(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    std::string gid;
    if (const EncodableValue* v = call.argument("gid"); v && v->isString())
        gid = *v->getIf<std::string>();
    std::int64_t position = -1;
    if (const EncodableValue* v = call.argument("position"))
        position = v->integer().value_or(-1);
    bool force = false;
    if (const EncodableValue* v = call.argument("force"); v && v->isBool())
        force = *v->getIf<bool>();
    std::vector<std::string> uris;
    if (const EncodableValue* v = call.argument("uris"))
        if (const auto* list = v->getIf<EncodableList>())
            for (const EncodableValue& item : *list)
                if (const auto* s = item.getIf<std::string>())
                    uris.push_back(*s);
    std::vector<std::pair<std::string, std::string>> options;
    if (const EncodableValue* v = call.argument("options"))
        if (const auto* map = v->getIf<EncodableMap>())
            for (const auto& [key, value] : *map)
                if (const auto* s = value.getIf<std::string>())
                    options.emplace_back(key, *s);

    switch (call.method().size() % 5) {
    case 0:
        result->success(call.arguments());
        break;
    case 1:
        result->error("ARIA2_ERROR", "failed with code " + std::to_string(position), EncodableValue(gid));
        break;
    case 2:
        result->notImplemented();
        break;
    case 3:
        result->success(EncodableMap{{"uris", EncodableValue(std::int64_t(uris.size()))},
                                     {"options", EncodableValue(std::int64_t(options.size()))},
                                     {"force", EncodableValue(force)}});
        result->success(); // a second answer must be ignored
        break;
    default:
        break; // forgotten: the result answers by itself
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoder logs each refused call; at fuzzing speed that is only noise.
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);

    const auto value = StandardCodec::decode(bytes);
    if (value) {
        // Whatever decodes must encode to bytes that decode to the same encoding.
        const ByteBuffer again = StandardCodec::encode(*value.value);
        const auto second = StandardCodec::decode(again);
        if (!second || StandardCodec::encode(*second.value) != again)
            std::abort();
    } else if (value.error.offset > size) {
        std::abort();
    }

    const MethodReply reply = MethodReply::fromEnvelope(bytes);
    if (reply.isSuccess() || reply.isError()) {
        // A reply that decoded re-encodes to something that decodes to the same reply kind.
        if (MethodReply::fromEnvelope(reply.toEnvelope()).kind() != reply.kind())
            std::abort();
    }

    int answers = 0;
    MethodChannel::dispatch(bytes, handler, [&answers](ByteView answer) {
        ++answers;
        if (MethodReply::fromEnvelope(answer).errorCode() == MethodReply::kMalformedReplyCode)
            std::abort(); // we must never send bytes our own decoder refuses
    });
    if (answers != 1)
        std::abort(); // every call is answered exactly once
    return 0;
}
