#include "cash/RegraCaixa.h"
#include "tests/shell/Apoio.h"

#include <gtest/gtest.h>

using namespace kpdv::cash;

namespace {

struct CasoCaixa {
    const char* nome;
    const char* dia;    // CXADAT, nullptr for an empty CAIXA
    const char* status; // CXASTA
    const char* agora;  // server clock, yyyy-MM-dd HH:mm:ss
    bool liberado;
    QString mensagem;
};

const QString kTolerancia = kCaixaTolerancia + u'\r' + kCaixaRealizeFechamento;

const CasoCaixa kCasos[] = {
    {"caixa vazio", nullptr, "", "2024-05-17 10:00:00", true, {}},
    {"dia aberto no mesmo dia", "2024-05-17", "A", "2024-05-17 23:59:59", true, {}},
    {"dia fechado no mesmo dia", "2024-05-17", "F", "2024-05-17 08:00:00", false,
     QStringLiteral("Data-Caixa atual(2024-05-17) já finalizado. Venda bloqueada!")},
    {"dia anterior fechado", "2024-05-16", "F", "2024-05-17 00:30:00", false, kCaixaRealizeAbertura},
    {"dia anterior aberto 00:00", "2024-05-16", "A", "2024-05-17 00:00:00", true, {}},
    {"dia anterior aberto 01:59", "2024-05-16", "A", "2024-05-17 01:59:00", true, {}},
    {"dia anterior aberto 02:00", "2024-05-16", "A", "2024-05-17 02:00:00", true, {}},
    {"dia anterior aberto 02:00:59 (minuto)", "2024-05-16", "A", "2024-05-17 02:00:59", true, {}},
    {"dia anterior aberto 02:01", "2024-05-16", "A", "2024-05-17 02:01:00", false, kTolerancia},
    {"dia anterior aberto 14:00", "2024-05-16", "A", "2024-05-17 14:00:00", false, kTolerancia},
    {"dia antigo aberto antes das 02:00", "2024-05-10", "A", "2024-05-17 01:00:00", true, {}},
    {"dia antigo aberto depois das 02:00", "2024-05-10", "A", "2024-05-17 09:00:00", false, kTolerancia},
    {"virada de mes", "2024-02-29", "A", "2024-03-01 02:01:00", false, kTolerancia},
    {"dia anterior sem status", "2024-05-16", "", "2024-05-17 09:00:00", true, {}},
    // The station opened the 18th while the server is still on the 17th: the
    // gate follows the server, and a day ahead of it passes.
    {"dia a frente do servidor aberto", "2024-05-18", "A", "2024-05-17 23:30:00", true, {}},
    {"dia a frente do servidor fechado", "2024-05-18", "F", "2024-05-17 23:30:00", true, {}},
    // The station is still on the 17th, the server already on the 18th past 02:00.
    {"servidor adiantado passa da tolerancia", "2024-05-17", "A", "2024-05-18 03:00:00", false, kTolerancia},
};

} // namespace

TEST(cash_AvaliaCaixa, ClockCases) {
    for (const CasoCaixa& c : kCasos) {
        DiaCaixa dia;
        if (c.dia) {
            dia.existe = true;
            dia.data = QDate::fromString(QString::fromLatin1(c.dia), Qt::ISODate);
            dia.status = QString::fromLatin1(c.status);
        }
        const QDateTime agora =
            QDateTime::fromString(QString::fromLatin1(c.agora), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(agora.isValid()) << c.nome;
        const ResultadoCaixa r = AvaliaCaixa(dia, agora);
        EXPECT_EQ(r.liberado, c.liberado) << c.nome;
        EXPECT_EQ(r.mensagem, c.mensagem) << c.nome;
    }
}
