// cancel-refused through the real tillfront-admin on a program folder whose
// SAT is the emulator: a refused sale cancelled by the manager frees the
// register; a sale whose coupon may exist is left alone.
#include "platform/db/Connection.h"
#include "tests/fiscal/ApoioSAT.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

struct Saida {
    int rc = -1;
    QString out, err;
};

// The connection is declared after the folder, so it is destroyed first and the database is closed
// before its folder goes away.
class admin_CancelaRecusada : public ::testing::Test {
protected:
    test::PastaSAT pasta;
    std::unique_ptr<db::Connection> c;

    void SetUp() override {
        pasta.ativa();
        c = std::make_unique<db::Connection>(pasta.dir.file(QStringLiteral("KestroPdv.udl")));
        c->open();
        c->exec(QStringLiteral(
            "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
            "PROCST_ICMS, "
            "PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, PROALIQ_COFINS) VALUES "
            "(1, '1001', 'ARROZ TIPO 1', 'ARROZ TIPO 1', 21.90, 'UN', '10063021', '102', '5102', '0', 0, "
            "'49', '49', 0, 0)"));
        // The register must be open before vende() can sell; without it the tests would fail for
        // another reason than the one they check.
        ASSERT_EQ(roda({QStringLiteral("cash"), QStringLiteral("open")}).rc, 0);
    }
    // What the command would ask at the keyboard goes in through entrada. The write channel is
    // then closed, so a command that wants more input gets the end of it and does not hang.
    Saida roda(const QStringList& args, const QByteArray& entrada = {}) {
        QProcess p;
        p.start(QStringLiteral(KPDV_ADMIN_BIN),
                QStringList{QStringLiteral("--dir"), pasta.dir.path()} + args);
        p.write(entrada);
        p.closeWriteChannel();
        // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // One unit at 21,90 paid with 30 in payment mode 1, so the payment covers the sale and a
    // failure comes from the coupon.
    Saida vende() {
        return roda({QStringLiteral("sell"), QStringLiteral("--item"), QStringLiteral("1001"),
                     QStringLiteral("--pay"), QStringLiteral("1=30")});
    }
    // The password travels on standard input, ended by a newline, and not among the arguments. The
    // manager is given in small letters although the sale later records GERENTE.
    Saida cancela(const QByteArray& senha) {
        return roda(
            {QStringLiteral("cancel-refused"), QStringLiteral("--manager"), QStringLiteral("gerente")},
            senha + "\n");
    }
    // Puts the state of a sale in one text: its flag, the SAT return code and the flags of its
    // items joined together. "1/6010/1" is a sale with flag 1, code 6010 and one item with flag 1.
    // A missing code shows as "-" and a sale without items ends in an empty part.
    QString situacao(int vennum) {
        return c
            ->scalar(QStringLiteral("SELECT VENATUFLG || '/' || COALESCE(VENCFE_COD_RET_SAT, '-') || '/' || "
                                    "COALESCE((SELECT GROUP_CONCAT(MOVATUFLG, '') FROM MOVIMENTO WHERE "
                                    "MOVNUM = VENNUM), '') FROM VENDA WHERE VENNUM = ?"),
                     {vennum})
            .toString();
    }
};

} // namespace

TEST_F(admin_CancelaRecusada, TheManagerFreesTheRegisterFromARefusedSale) {
    EXPECT_EQ(cancela("SEGREDO1").err.trimmed(), QStringLiteral("Nenhuma venda pendente."));

    pasta.falha("[EnviarDadosVenda]\ncodigo=06010\nmensagem=Rejeicao\n");
    // The emulator answers 06010, but the message and the column hold 6010, without the leading
    // zero.
    Saida r = vende();
    ASSERT_EQ(r.rc, 1);
    ASSERT_TRUE(r.err.contains(QStringLiteral("CF-e não emitido: 6010"))) << r.err.toStdString();
    // The emulator works again, yet the next sale is still refused: it is the pending sale 1 that
    // blocks the register, not the SAT.
    pasta.semFalha();
    r = vende();
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("não foi aceita"))) << r.err.toStdString();

    r = cancela("ERRADA");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Usuário/Senha de Gerente inválido!"))) << r.err.toStdString();
    // A wrong password must leave the sale, its code and its item as they were.
    EXPECT_EQ(situacao(1), QStringLiteral("1/6010/1"));

    r = cancela("SEGREDO1");
    ASSERT_EQ(r.rc, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("Venda 1 cancelada."));
    // The sale and its item go from 1 to 2 together, while the SAT code stays as the record of why
    // the sale was refused.
    EXPECT_EQ(situacao(1), QStringLiteral("2/6010/2"));
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT VENUSU FROM VENDA WHERE VENNUM = 1")).toString(),
              QStringLiteral("GERENTE"));

    r = vende();
    ASSERT_EQ(r.rc, 0) << r.err.toStdString();
    // The new sale takes number 2, so the cancelled one keeps its number.
    EXPECT_EQ(situacao(2), QStringLiteral("1/6000/1"));
    // An accepted sale is no refused one.
    EXPECT_EQ(cancela("SEGREDO1").err.trimmed(), QStringLiteral("Nenhuma venda pendente."));
}

TEST_F(admin_CancelaRecusada, NothingCancelledWhileTheCouponMayExist) {
    // An answer the checkout cannot read: the sending stays on record.
    pasta.falha("[EnviarDadosVenda]\nresposta={sessao}|06000|ilegivel\n");
    Saida r = vende();
    ASSERT_EQ(r.rc, 1);
    // This row is what tells a sending without a known answer from a plain refusal. The rest of
    // the test depends on it, hence the fatal check.
    ASSERT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE_ENVIO WHERE VENNUM = 1")).toInt(), 1);
    r = cancela("SEGREDO1");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("pode ter sido emitido"))) << r.err.toStdString();
    // No return code was stored, so the middle part is "-", and neither flag moved.
    EXPECT_EQ(situacao(1), QStringLiteral("1/-/1"));

    // An open sale, as the checkout may be selling it now, is the cashier's.
    c->exec(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT) VALUES (2, '0', ?)"),
            {QDateTime::currentDateTime()});
    // Sale 1 is still unresolved, but the refusal now speaks of the open sale 2, which has no
    // payment.
    r = cancela("SEGREDO1");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("sem pagamento registrado"))) << r.err.toStdString();
    EXPECT_EQ(situacao(2), QStringLiteral("0/-/"));
}
