// Replays the fuzzer's committed corpus through the decoder and the method-call path in the normal
// (sanitized) build, so that every input the fuzzer ever found interesting stays covered.
#include "embedding/MethodChannel.h"
#include "embedding/MethodReply.h"
#include "embedding/StandardCodec.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zelvo::embedding;

namespace {

TEST(CodecCorpus, EveryEntryDecodesOrFailsCleanly) {
    const QDir corpus(QStringLiteral(ZELVO_CODEC_CORPUS));
    const QStringList entries = corpus.entryList(QDir::Files);
    ASSERT_GE(entries.size(), 10) << "corpus missing at " << ZELVO_CODEC_CORPUS;
    int decodedValues = 0;
    int decodedCalls = 0;
    for (const QString& name : entries) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = file.readAll();
        const ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                             std::size_t(data.size()));

        const auto value = StandardCodec::decode(bytes);
        if (value) {
            ++decodedValues;
            // What decodes re-encodes to bytes that decode to the same encoding.
            const ByteBuffer again = StandardCodec::encode(*value.value);
            const auto second = StandardCodec::decode(again);
            ASSERT_TRUE(second) << name.toStdString();
            EXPECT_EQ(StandardCodec::encode(*second.value), again) << name.toStdString();
        } else {
            EXPECT_LE(value.error.offset, bytes.size()) << name.toStdString();
        }

        (void)MethodReply::fromEnvelope(bytes);

        // The handler path: a decoded call reaches the handler, anything else is answered anyway.
        bool answered = false;
        bool handled = false;
        MethodChannel::dispatch(
            bytes,
            [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                handled = true;
                result->success(call.arguments());
            },
            [&](ByteView reply) {
                answered = true;
                EXPECT_FALSE(MethodReply::fromEnvelope(reply).errorCode() ==
                             MethodReply::kMalformedReplyCode);
            });
        EXPECT_TRUE(answered) << name.toStdString();
        if (handled)
            ++decodedCalls;
    }
    // The corpus is meant to hold valid messages as well as broken ones.
    EXPECT_GT(decodedValues, 0);
    EXPECT_GT(decodedCalls, 0);
}

} // namespace
