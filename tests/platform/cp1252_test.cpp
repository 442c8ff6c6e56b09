#include "platform/core/Cp1252.h"

#include <gtest/gtest.h>

using kpdv::fromCp1252;
using kpdv::toCp1252;

TEST(Cp1252, EncodesPortugueseAndTheHighTable) {
    EXPECT_EQ(toCp1252(QStringLiteral("Ação é 10€")), QByteArray("A\xE7\xE3o \xE9 10\x80"));
    EXPECT_EQ(toCp1252(QStringLiteral("“x” – ™ Ÿ")), QByteArray("\x93x\x94 \x96 \x99 \x9F"));
    EXPECT_EQ(fromCp1252(QByteArray("\x80\x8A\x9C\xFF")), QStringLiteral("€Šœÿ"));
}

TEST(Cp1252, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromCp1252(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1252(text), all);
    for (const int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(text.at(undefined).unicode(), undefined);
}

TEST(Cp1252, CharacterOutsideTheCodePageBecomesQuestionMark) {
    // One '?' per character, also for a character outside the basic plane.
    EXPECT_EQ(toCp1252(QStringLiteral("a\u4E2Db\U0001F600c\u0080")), QByteArray("a?b?c?"));
}
