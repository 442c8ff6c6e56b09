#include "platform/scale/P05Ini.h"

#include <gtest/gtest.h>

using kpdv::scale::LeP05Ini;

TEST(P05Ini, ReadsThePortsDeviceAndTimesAsWindowsDoes) {
    struct Caso {
        const char* nome;
        QByteArray ini;
        int porta;
        const char* dispositivo;
        int resposta;
        int estabilizacao;
    };
    const Caso casos[] = {
        {"any case, blanks, CR LF", "[cfg]\r\n tempoResposta = 300 \r\n[Portas]\r\nCom2 = /dev/ttyS1 \r\n", 2,
         "/dev/ttyS1", 300, 5000},
        {"comments and other sections",
         "; [PORTAS]\n#COM1=/dev/x\n[OUTRA]\nCOM1=/dev/y\n[PORTAS]\nCOM1=/dev/z\n", 1, "/dev/z", 1000, 5000},
        {"times clamped to their range", "[CFG]\nTempoResposta=1\nTempoEstabilizacao=999999\n", 1, "", 10,
         60000},
        {"not a number keeps the default, below the range clamps",
         "[CFG]\nTempoResposta=abc\nTempoEstabilizacao=-5\n", 1, "", 1000, 0},
        {"other port only", "[PORTAS]\nCOM1=/dev/ttyUSB0\n", 3, "", 1000, 5000},
        {"key outside any section", "COM1=/dev/ttyUSB0\n", 1, "", 1000, 5000},
        {"no key name, no equals sign", "[PORTAS]\n=/dev/a\nCOM1\n", 1, "", 1000, 5000},
        {"empty file", "", 1, "", 1000, 5000},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = LeP05Ini(c.ini, c.porta);
        EXPECT_EQ(r.dispositivo, QString::fromLatin1(c.dispositivo));
        EXPECT_EQ(r.tempoResposta, c.resposta);
        EXPECT_EQ(r.tempoEstabilizacao, c.estabilizacao);
    }
}

TEST(P05Ini, ReadsNoFurtherThanASettingsFileCanBe) {
    QByteArray ini =
        "[PORTAS]\n" + QByteArray(kpdv::scale::kTamanhoMaximoP05Ini, ';') + "\nCOM1=/dev/tarde\n";
    EXPECT_TRUE(LeP05Ini(ini, 1).dispositivo.isEmpty());
}
