#include "platform/core/Cp1252.h"
#include "platform/sat/cfe/CFeXml.h"
#include "platform/sat/device/SatFuncoes.h"
#include "satemu/Assinatura.h"
#include "satemu/Util.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <functional>
#include <random>
#include <thread>

using namespace kpdv;
using namespace kpdv::sat;

namespace {

const char* const kCodigo = "codigo-ativacao-01";
const QString kCnpjSH = QStringLiteral("11222333000181");
const QString kCnpjEmit = QStringLiteral("12345678000195");
const QString kSignAC = QStringLiteral("ASSINATURA-DO-AC-DE-TESTE");
const QString kCpf = QStringLiteral("12345678909");

Decimal d(const char* t) {
    return Decimal::parse(QString::fromLatin1(t));
}

// The library, loaded once as the checkout loads a device library.
struct Biblioteca {
    void* handle = nullptr;
    FnAtivarSAT ativar = nullptr;
    FnComunicarCertificadoICPBRASIL comunicar = nullptr;
    FnEnviarDadosVenda enviar = nullptr;
    FnCancelarUltimaVenda cancelar = nullptr;
    FnConsultarSAT consultar = nullptr;
    FnTesteFimAFim teste = nullptr;
    FnConsultarStatusOperacional status = nullptr;
    FnConsultarNumeroSessao sessao = nullptr;
    FnConfigurarInterfaceDeRede rede = nullptr;
    FnAssociarAssinatura associar = nullptr;
    FnAtualizarSoftwareSAT atualizar = nullptr;
    FnExtrairLogs logs = nullptr;
    FnBloquearSAT bloquear = nullptr;
    FnDesbloquearSAT desbloquear = nullptr;
    FnTrocarCodigoDeAtivacao trocar = nullptr;

    static Biblioteca& get() {
        static Biblioteca b = carrega();
        return b;
    }

private:
    template <typename F> static void resolve(void* h, const char* nome, F& f) {
        f = reinterpret_cast<F>(dlsym(h, nome));
    }
    static Biblioteca carrega() {
        Biblioteca b;
        b.handle = dlopen(SATEMU_LIB, RTLD_NOW | RTLD_LOCAL);
        if (!b.handle) return b;
        resolve(b.handle, "AtivarSAT", b.ativar);
        resolve(b.handle, "ComunicarCertificadoICPBRASIL", b.comunicar);
        resolve(b.handle, "EnviarDadosVenda", b.enviar);
        resolve(b.handle, "CancelarUltimaVenda", b.cancelar);
        resolve(b.handle, "ConsultarSAT", b.consultar);
        resolve(b.handle, "TesteFimAFim", b.teste);
        resolve(b.handle, "ConsultarStatusOperacional", b.status);
        resolve(b.handle, "ConsultarNumeroSessao", b.sessao);
        resolve(b.handle, "ConfigurarInterfaceDeRede", b.rede);
        resolve(b.handle, "AssociarAssinatura", b.associar);
        resolve(b.handle, "AtualizarSoftwareSAT", b.atualizar);
        resolve(b.handle, "ExtrairLogs", b.logs);
        resolve(b.handle, "BloquearSAT", b.bloquear);
        resolve(b.handle, "DesbloquearSAT", b.desbloquear);
        resolve(b.handle, "TrocarCodigoDeAtivacao", b.trocar);
        return b;
    }
};

QStringList campos(const char* resposta) {
    return QString::fromUtf8(resposta).split(u'|');
}

// Mutable C strings for the C signatures.
struct Txt {
    explicit Txt(const QString& s) : b(s.toUtf8()) {}
    explicit Txt(const char* s) : b(s) {}
    explicit Txt(QByteArray s) : b(std::move(s)) {}
    operator char*() { return b.data(); }
    QByteArray b;
};

// A sale of two items: a rounding tie, an item discount, a subtotal discount
// shared between the items, and the ICMS00 / ICMS40, PISAliq / PISNT and
// COFINSAliq / COFINSQtde groups.
CFe vendaExemplo() {
    CFe c;
    c.infCFe.versaoDadosEnt = VersaoDadosEnt008;
    c.ide.CNPJ = kCnpjSH;
    c.ide.signAC = kSignAC;
    c.ide.numeroCaixa = 7;
    c.emit_.CNPJ = kCnpjEmit;
    c.emit_.IE = QStringLiteral("111111111111");
    c.emit_.indRatISSQN = false;
    c.dest.cnpjCpf = kCpf;

    Det d1;
    d1.nItem = 1;
    d1.prod.cProd = QStringLiteral("1");
    d1.prod.xProd = QStringLiteral("ARROZ");
    d1.prod.CFOP = QStringLiteral("5102");
    d1.prod.uCom = QStringLiteral("UN");
    d1.prod.qCom = d("3.0000");
    d1.prod.vUnCom = d("0.335");
    d1.imposto.vItem12741 = d("0.20");
    d1.imposto.ICMS = Icms{0, CstIcms::cst00, Csosn::csosnVazio, d("18.00"), std::nullopt};
    d1.imposto.PIS.CST = CstPis::pis01;
    d1.imposto.PIS.vBC = d("1.00");
    d1.imposto.PIS.pPIS = d("0.0165");
    d1.imposto.COFINS.CST = CstCofins::cof01;
    d1.imposto.COFINS.vBC = d("1.00");
    d1.imposto.COFINS.pCOFINS = d("0.0760");

    Det d2;
    d2.nItem = 2;
    d2.prod.cProd = QStringLiteral("2");
    d2.prod.xProd = QStringLiteral("FEIJÃO");
    d2.prod.CFOP = QStringLiteral("5102");
    d2.prod.uCom = QStringLiteral("KG");
    d2.prod.qCom = d("1.5000");
    d2.prod.vUnCom = d("10.00");
    d2.prod.vDesc = d("1.00");
    d2.imposto.ICMS = Icms{0, CstIcms::cst40, Csosn::csosnVazio, Decimal(), std::nullopt};
    d2.imposto.PIS.CST = CstPis::pis04;
    d2.imposto.COFINS.CST = CstCofins::cof03;
    d2.imposto.COFINS.qBCProd = d("1.5000");
    d2.imposto.COFINS.vAliqProd = d("0.1234");

    c.det = {d1, d2};
    c.total.descAcrEntr = DescAcrEntr{d("1.50"), std::nullopt};
    c.total.vCFeLei12741 = d("3.11");
    c.pgto.MPs = {MP{CodigoMP::mpDinheiro, d("20.00"), QString()}};
    return c;
}

QString xmlEntrada(const CFe& c) {
    return gerarXml(c, CFeXmlOptions{Kind::DadosEntrada});
}

class SatEmu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(lib().handle, nullptr) << dlerror();
        qputenv("SATEMU_DIR", dir.path().toUtf8());
        qunsetenv("SATEMU_NOW");
    }
    void TearDown() override { qunsetenv("SATEMU_NOW"); }

    static Biblioteca& lib() { return Biblioteca::get(); }

    // A device refuses a session number among its last 100: each call takes a new one.
    int proxima() { return ++m_sessao; }
    QStringList ativa(const char* codigo = kCodigo) {
        Txt c(codigo), cnpj(kCnpjEmit);
        return campos(lib().ativar(proxima(), 1, c, cnpj, 35));
    }
    QStringList associa() {
        Txt c(kCodigo), v(kCnpjSH + kCnpjEmit), a(kSignAC);
        return campos(lib().associar(proxima(), c, v, a));
    }
    void prepara() {
        ASSERT_EQ(ativa().value(1), QStringLiteral("04000"));
        ASSERT_EQ(associa().value(1), QStringLiteral("13000"));
    }
    QStringList envia(const QString& xml, int sessao = 0, const char* codigo = kCodigo) {
        Txt c(codigo), x(xml);
        return campos(lib().enviar(sessao ? sessao : proxima(), c, x));
    }
    QStringList cancela(const QString& chaveCFe, const QString& xml, int sessao = 0) {
        Txt c(kCodigo), k(chaveCFe), x(xml);
        return campos(lib().cancelar(sessao ? sessao : proxima(), c, k, x));
    }
    static QString xmlCancelamento(const QStringList& venda) {
        const CFe autorizado = lerCFe(QByteArray::fromBase64(venda.value(6).toLatin1()), Kind::Autorizado);
        return gerarXml(CFeCanc::deCFe(autorizado), CFeXmlOptions{Kind::DadosEntrada});
    }
    void agora(const QDateTime& dt) { qputenv("SATEMU_NOW", dt.toString(Qt::ISODate).toUtf8()); }
    void falha(const QByteArray& ini) { dir.write(QStringLiteral("falha.ini"), ini); }

    test::TempDir dir;
    int m_sessao = 500000;
};

// Suite names carry the prefix the test runner selects by.
using sat_emu = SatEmu;

TEST_F(sat_emu, ExportaAsQuinzeFuncoesESoElas) {
    const Biblioteca& b = lib();
    for (bool presente :
         {b.ativar != nullptr, b.comunicar != nullptr, b.enviar != nullptr, b.cancelar != nullptr,
          b.consultar != nullptr, b.teste != nullptr, b.status != nullptr, b.sessao != nullptr,
          b.rede != nullptr, b.associar != nullptr, b.atualizar != nullptr, b.logs != nullptr,
          b.bloquear != nullptr, b.desbloquear != nullptr, b.trocar != nullptr})
        EXPECT_TRUE(presente);
    // The CF-e model linked inside stays private to the library.
    EXPECT_EQ(dlsym(b.handle, "_ZN4kpdv3sat6lerCFeERK7QStringNS0_4KindE"), nullptr);
}

TEST_F(sat_emu, VendaStatusECancelamento) {
    const QDateTime emissao(QDate(2024, 5, 10), QTime(14, 30, 15));
    agora(emissao);
    prepara();

    const QStringList r = envia(xmlEntrada(vendaExemplo()), 654321);
    ASSERT_EQ(r.size(), 12) << r.join(u'|').toStdString();
    EXPECT_EQ(r[0], QStringLiteral("654321"));
    EXPECT_EQ(r[1], QStringLiteral("06000"));
    EXPECT_EQ(r[2], QStringLiteral("0000"));
    EXPECT_EQ(r[7], QStringLiteral("20240510143015"));
    EXPECT_EQ(r[9], QStringLiteral("13.50"));
    EXPECT_EQ(r[10], kCpf);

    const CFe cfe = lerCFe(QByteArray::fromBase64(r[6].toLatin1()), Kind::Autorizado);
    const QString chave = cfe.chave();
    ASSERT_EQ(chave.size(), 44);
    EXPECT_EQ(r[8], QStringLiteral("CFe") + chave);
    EXPECT_EQ(chave.left(20), QStringLiteral("352405") + kCnpjEmit);
    EXPECT_EQ(chave.mid(20, 2), QStringLiteral("59"));
    EXPECT_EQ(chave.mid(22, 9), cfe.ide.nserieSAT);
    EXPECT_EQ(chave.mid(31, 6), QStringLiteral("000001"));
    EXPECT_EQ(chave.mid(37, 6).toInt(), cfe.ide.cNF.value_or(-1));
    EXPECT_EQ(chave.right(1).toInt(), satemu::digitoVerificador(chave.left(43)));
    EXPECT_EQ(cfe.ide.cDV.value_or(-1), chave.right(1).toInt());
    EXPECT_EQ(cfe.ide.nCFe.value_or(0), 1);
    EXPECT_EQ(cfe.ide.mod.value_or(0), 59);
    EXPECT_EQ(cfe.ide.dEmi, emissao.date());
    EXPECT_FALSE(cfe.emit_.xNome.isEmpty());

    // Item values, the shared subtotal discount and the taxes by group.
    ASSERT_EQ(cfe.det.size(), 2);
    const Prod& p1 = cfe.det[0].prod;
    const Prod& p2 = cfe.det[1].prod;
    EXPECT_EQ(p1.vProd, d("1.00")); // 3 x 0.335 = 1.005: a tie, kept even
    EXPECT_EQ(p1.vRatDesc, d("0.10"));
    EXPECT_EQ(p1.vItem, d("0.90"));
    EXPECT_EQ(p2.vProd, d("15.00"));
    EXPECT_EQ(p2.vRatDesc, d("1.40"));
    EXPECT_EQ(p2.vItem, d("12.60"));
    EXPECT_EQ(cfe.det[0].imposto.ICMS->vICMS, d("0.16"));
    EXPECT_EQ(cfe.det[0].imposto.PIS.vPIS, d("0.02"));
    EXPECT_EQ(cfe.det[0].imposto.COFINS.vCOFINS, d("0.08"));
    EXPECT_FALSE(cfe.det[1].imposto.PIS.vPIS.has_value());
    EXPECT_EQ(cfe.det[1].imposto.COFINS.vCOFINS, d("0.19"));
    ASSERT_TRUE(cfe.total.icmsTot.has_value());
    const ICMSTot& t = *cfe.total.icmsTot;
    EXPECT_EQ(t.vProd, d("16.00"));
    EXPECT_EQ(t.vDesc, d("1.00"));
    EXPECT_EQ(t.vICMS, d("0.16"));
    EXPECT_EQ(t.vPIS, d("0.02"));
    EXPECT_EQ(t.vCOFINS, d("0.27"));
    EXPECT_EQ(cfe.total.vCFe, d("13.50"));
    EXPECT_EQ(cfe.total.vCFeLei12741, d("3.11"));
    EXPECT_EQ(cfe.pgto.vTroco, d("6.50"));

    // The QR code signature: 344 Base64 characters over key|date time|total|buyer.
    EXPECT_EQ(cfe.ide.assinaturaQRCODE.size(), 344);
    EXPECT_EQ(r[11], cfe.ide.assinaturaQRCODE);
    QFile estado(dir.file(QStringLiteral("estado.json")));
    ASSERT_TRUE(estado.open(QIODevice::ReadOnly));
    const QByteArray publica = QByteArray::fromHex(
        QJsonDocument::fromJson(estado.readAll()).object().value("chavePublica").toString().toLatin1());
    const QByteArray qr = (chave + QStringLiteral("|20240510143015|13.50|") + kCpf).toUtf8();
    EXPECT_TRUE(satemu::confereQrCode(qr, cfe.ide.assinaturaQRCODE.toLatin1(), publica));
    EXPECT_FALSE(satemu::confereQrCode(qr + "0", cfe.ide.assinaturaQRCODE.toLatin1(), publica));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("cfe/CFe") + chave + QStringLiteral(".xml"))));

    Txt c(kCodigo);
    const QStringList st = campos(lib().status(654322, c));
    ASSERT_EQ(st.size(), 28);
    EXPECT_EQ(st[1], QStringLiteral("10000"));
    EXPECT_EQ(st[5], cfe.ide.nserieSAT);
    EXPECT_EQ(st[17], QStringLiteral("20240510143015"));
    EXPECT_EQ(st[20], chave);
    EXPECT_EQ(st[23], QStringLiteral("20240510143015"));
    EXPECT_EQ(st[27], QStringLiteral("0"));

    agora(emissao.addSecs(10 * 60));
    const QStringList rc = cancela(r[8], xmlCancelamento(r));
    ASSERT_EQ(rc.size(), 12) << rc.join(u'|').toStdString();
    EXPECT_EQ(rc[1], QStringLiteral("07000"));
    const CFeCanc canc = lerCFeCanc(QByteArray::fromBase64(rc[6].toLatin1()), Kind::Autorizado);
    EXPECT_EQ(canc.chCanc, r[8]);
    EXPECT_EQ(rc[8], canc.Id);
    EXPECT_NE(canc.chave(), chave);
    EXPECT_EQ(canc.chave().mid(31, 6), QStringLiteral("000002"));
    EXPECT_EQ(canc.chave().right(1).toInt(), satemu::digitoVerificador(canc.chave().left(43)));
    EXPECT_EQ(canc.dEmi, emissao.date());
    EXPECT_EQ(canc.vCFe, d("13.50"));
    EXPECT_EQ(canc.ide.assinaturaQRCODE.size(), 344);

    // The status shows the cancellation as the last document issued.
    const QStringList depois = campos(lib().status(proxima(), c));
    EXPECT_EQ(depois.value(20), canc.chave());
    EXPECT_EQ(depois.value(23), QStringLiteral("20240510144015"));

    // Only once.
    const QStringList de_novo = cancela(r[8], xmlCancelamento(r));
    EXPECT_EQ(de_novo.value(1), QStringLiteral("07007"));
}

TEST(sat_emu_chave, DigitoVerificadorDeChavesPublicadas) {
    const struct {
        const char* chave;
    } casos[] = {{"35170553485215000106599000099320004901164463"},
                 {"35170553485215000106599000099320004919676040"}};
    for (const auto& c : casos) {
        const QString k = QString::fromLatin1(c.chave);
        EXPECT_EQ(satemu::digitoVerificador(k.left(43)), k.right(1).toInt()) << c.chave;
    }
}

TEST_F(sat_emu, CodigoDeAtivacaoConferidoEmCadaFuncao) {
    Txt errado("outro-codigo-99");
    Txt xml(xmlEntrada(vendaExemplo()));
    Txt vazio("");
    Txt chave("CFe35170553485215000106599000099320004901164463");
    using Chamada = std::function<char*(char*)>;
    Biblioteca& b = lib();
    const struct {
        const char* funcao;
        Chamada chamada;
        const char* antesDeAtivar;
        const char* codigoErrado;
    } casos[] = {
        {"EnviarDadosVenda", [&](char* c) { return b.enviar(proxima(), c, xml); }, "06002", "06001"},
        {"CancelarUltimaVenda", [&](char* c) { return b.cancelar(proxima(), c, chave, vazio); }, "07001",
         "07001"},
        {"TesteFimAFim", [&](char* c) { return b.teste(proxima(), c, xml); }, "09002", "09001"},
        {"ConsultarStatusOperacional", [&](char* c) { return b.status(proxima(), c); }, "10002", "10001"},
        {"ConsultarNumeroSessao", [&](char* c) { return b.sessao(proxima(), c, 5); }, "11002", "11001"},
        {"ComunicarCertificadoICPBRASIL", [&](char* c) { return b.comunicar(proxima(), c, vazio); }, "05001",
         "05001"},
        {"ConfigurarInterfaceDeRede", [&](char* c) { return b.rede(proxima(), c, vazio); }, "12001", "12001"},
        {"AssociarAssinatura", [&](char* c) { return b.associar(proxima(), c, vazio, vazio); }, "13001",
         "13001"},
        {"AtualizarSoftwareSAT", [&](char* c) { return b.atualizar(proxima(), c); }, "14001", "14001"},
        {"ExtrairLogs", [&](char* c) { return b.logs(proxima(), c); }, "15001", "15001"},
        {"BloquearSAT", [&](char* c) { return b.bloquear(proxima(), c); }, "16001", "16001"},
        {"DesbloquearSAT", [&](char* c) { return b.desbloquear(proxima(), c); }, "17001", "17001"},
        {"TrocarCodigoDeAtivacao", [&](char* c) { return b.trocar(proxima(), c, 1, vazio, vazio); }, "18001",
         "18001"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(campos(c.chamada(errado)).value(1), QLatin1String(c.antesDeAtivar)) << c.funcao;
    EXPECT_EQ(campos(b.consultar(proxima())).value(1), QStringLiteral("08000"));

    prepara();
    EXPECT_EQ(ativa().value(1), QStringLiteral("04003"));
    for (const auto& c : casos)
        EXPECT_EQ(campos(c.chamada(errado)).value(1), QLatin1String(c.codigoErrado)) << c.funcao;
}

TEST_F(sat_emu, AtivacaoRecusaDadosInvalidos) {
    const struct {
        int subComando;
        const char* codigo;
        const char* cnpj;
        int cUF;
        const char* esperado;
    } casos[] = {
        {1, kCodigo, "12345678000190", 35, "04002"}, // check digit
        {1, "curto", "12345678000195", 35, "04099"},
        {1, kCodigo, "12345678000195", 99, "04099"},
        {9, kCodigo, "12345678000195", 35, "04099"},
    };
    for (const auto& c : casos) {
        Txt codigo(c.codigo), cnpj(c.cnpj);
        EXPECT_EQ(campos(lib().ativar(proxima(), c.subComando, codigo, cnpj, c.cUF)).value(1),
                  QLatin1String(c.esperado))
            << c.codigo << " " << c.cnpj;
    }
}

TEST_F(sat_emu, DadosDeVendaInvalidosNomeiamOCampo) {
    prepara();
    auto com = [](const std::function<void(CFe&)>& altera) {
        CFe c = vendaExemplo();
        altera(c);
        return xmlEntrada(c);
    };
    const struct {
        const char* caso;
        QString xml;
        const char* codigo;
        const char* campo;
    } casos[] = {
        {"XML malformado", QStringLiteral("<CFe><infCFe versaoDadosEnt=\"0.08\"><ide>"), "06010", ""},
        {"elemento desconhecido",
         xmlEntrada(vendaExemplo())
             .replace(QStringLiteral("<uCom>UN</uCom>"), QStringLiteral("<uCom>UN</uCom><xyz>1</xyz>")),
         "06010", "xyz"},
        {"CNPJ do emitente de outro contribuinte",
         com([](CFe& c) { c.emit_.CNPJ = QStringLiteral("98765432000198"); }), "06010", "emit/CNPJ"},
        {"CNPJ do emitente inválido", com([](CFe& c) { c.emit_.CNPJ = QStringLiteral("98765432000199"); }),
         "06010", "emit/CNPJ"},
        {"CNPJ da software house inválido",
         com([](CFe& c) { c.ide.CNPJ = QStringLiteral("11222333000180"); }), "06010", "ide/CNPJ"},
        {"software house não vinculada", com([](CFe& c) { c.ide.CNPJ = QStringLiteral("98765432000198"); }),
         "06004", "ide/CNPJ"},
        {"signAC diferente", com([](CFe& c) { c.ide.signAC = QStringLiteral("OUTRA"); }), "06004",
         "ide/signAC"},
        {"CPF do comprador inválido", com([](CFe& c) { c.dest.cnpjCpf = QStringLiteral("12345678900"); }),
         "06010", "dest/CPF"},
        {"pagamento menor que o total", com([](CFe& c) { c.pgto.MPs[0].vMP = d("13.49"); }), "06010",
         "pgto/MP/vMP"},
        {"desconto maior que o item", com([](CFe& c) { c.det[1].prod.vDesc = d("15.01"); }), "06010",
         "det[2]/prod/vDesc"},
    };
    int sessao = 400000;
    for (const auto& c : casos) {
        const QStringList r = envia(c.xml, ++sessao);
        EXPECT_EQ(r.size(), 6) << c.caso;
        EXPECT_EQ(r.value(1), QLatin1String(c.codigo)) << c.caso << ": " << r.join(u'|').toStdString();
        EXPECT_TRUE(r.value(3).contains(QLatin1String(c.campo)))
            << c.caso << ": " << r.value(3).toStdString();
    }
    // Nothing was numbered.
    EXPECT_EQ(envia(xmlEntrada(vendaExemplo())).value(8).mid(34, 6), QStringLiteral("000001"));
}

TEST_F(sat_emu, DadosEmPaginaDeCodigoSaoAceitos) {
    prepara();
    // A station configured for Windows-1252 sends one byte per accented letter.
    const QByteArray cp1252 = kpdv::toCp1252(xmlEntrada(vendaExemplo()));
    Txt c(kCodigo), x(cp1252);
    const QByteArray bruto(lib().enviar(1, c, x));
    const QStringList r = QString::fromLatin1(bruto).split(u'|');
    ASSERT_EQ(r.value(1), QStringLiteral("06000"));
    const CFe cfe = lerCFe(QByteArray::fromBase64(r.value(6).toLatin1()), Kind::Autorizado);
    EXPECT_EQ(cfe.det[1].prod.xProd, QStringLiteral("FEIJÃO"));
}

TEST_F(sat_emu, CancelaSomenteOUltimoCupom) {
    prepara();
    const QStringList primeiro = envia(xmlEntrada(vendaExemplo()), 1);
    const QStringList segundo = envia(xmlEntrada(vendaExemplo()), 2);
    ASSERT_EQ(segundo.value(1), QStringLiteral("06000"));

    const QStringList r = cancela(primeiro[8], xmlCancelamento(primeiro), 3);
    EXPECT_EQ(r.value(1), QStringLiteral("07007"));
    EXPECT_EQ(r.value(2), QStringLiteral("1412"));
    EXPECT_EQ(cancela(QStringLiteral("CFe123"), xmlCancelamento(segundo), 4).value(1),
              QStringLiteral("07002"));
    // chCanc must be the key being cancelled.
    EXPECT_EQ(cancela(segundo[8], xmlCancelamento(primeiro), 5).value(1), QStringLiteral("07007"));
    EXPECT_EQ(cancela(segundo[8], xmlCancelamento(segundo), 6).value(1), QStringLiteral("07000"));
}

TEST_F(sat_emu, CancelamentoDentroDeTrintaMinutos) {
    const QDateTime emissao(QDate(2024, 5, 10), QTime(23, 50, 0));
    const struct {
        int segundos;
        const char* esperado;
    } casos[] = {{30 * 60, "07000"}, {30 * 60 + 1, "07007"}};
    for (const auto& c : casos) {
        test::TempDir pasta;
        qputenv("SATEMU_DIR", pasta.path().toUtf8());
        agora(emissao);
        prepara();
        const QStringList venda = envia(xmlEntrada(vendaExemplo()));
        agora(emissao.addSecs(c.segundos));
        const QStringList r = cancela(venda[8], xmlCancelamento(venda));
        EXPECT_EQ(r.value(1), QLatin1String(c.esperado)) << c.segundos << ": " << r.join(u'|').toStdString();
    }
}

TEST_F(sat_emu, ConsultarNumeroSessaoDevolveARespostaGuardada) {
    prepara();
    const QStringList venda = envia(xmlEntrada(vendaExemplo()), 777777);
    ASSERT_EQ(venda.value(1), QStringLiteral("06000"));
    Txt c(kCodigo);
    EXPECT_EQ(campos(lib().sessao(777778, c, 777777)), venda);
    EXPECT_EQ(campos(lib().sessao(777779, c, 123)).value(1), QStringLiteral("11003"));
}

// A process killed after the device saved its state but before it wrote the
// session record and the document: the next call completes both, and the
// session's answer is the coupon already issued, never a second one.
TEST_F(sat_emu, MortoAposGravarOEstadoGuardaARespostaDaSessao) {
    prepara();
    const QString xml = xmlEntrada(vendaExemplo());
    const QStringList venda = envia(xml, 777777);
    ASSERT_EQ(venda.value(1), QStringLiteral("06000"));

    // Back to the moment between the state and the rest.
    const QString arquivoCFe =
        dir.file(QStringLiteral("cfe/CFe") + venda.value(8).mid(3) + QStringLiteral(".xml"));
    ASSERT_TRUE(QFile::remove(arquivoCFe));
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("sessoes/777777.txt"))));
    QFile recentes(dir.file(QStringLiteral("sessoes/recentes.lst")));
    ASSERT_TRUE(recentes.open(QIODevice::ReadOnly));
    QByteArray linhas = recentes.readAll();
    recentes.close();
    linhas.replace("777777 EnviarDadosVenda\n", "");
    dir.write(QStringLiteral("sessoes/recentes.lst"), linhas);
    QFile estado(dir.file(QStringLiteral("estado.json")));
    ASSERT_TRUE(estado.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(estado.readAll()).object();
    estado.close();
    o.insert(QStringLiteral("sessaoPendente"),
             QJsonObject{{QStringLiteral("numero"), 777777},
                         {QStringLiteral("funcao"), QStringLiteral("EnviarDadosVenda")},
                         {QStringLiteral("resposta"), venda.join(u'|')}});
    dir.write(QStringLiteral("estado.json"), QJsonDocument(o).toJson());

    Txt c(kCodigo);
    EXPECT_EQ(campos(lib().sessao(777778, c, 777777)), venda);
    EXPECT_TRUE(QFile::exists(arquivoCFe));
    EXPECT_EQ(envia(xml, 777777), venda);
    EXPECT_EQ(QDir(dir.file(QStringLiteral("cfe"))).entryList(QDir::Files).size(), 1);
}

TEST_F(sat_emu, ChaveDeFalhaRecusaAtrasaETrava) {
    prepara();
    Txt c(kCodigo);

    falha("[EnviarDadosVenda]\ncodigo=06098\nmensagem=SAT em processamento. Tente novamente.\n");
    const QStringList recusa = envia(xmlEntrada(vendaExemplo()), 11);
    EXPECT_EQ(recusa, (QStringList{"11", "06098", "0000", "SAT em processamento. Tente novamente.", "", ""}));
    EXPECT_EQ(campos(lib().consultar(12)).value(1), QStringLiteral("08000")); // other functions unaffected

    falha("[*]\nresposta={sessao}|XYZ|sem campos\n");
    EXPECT_EQ(QString::fromUtf8(lib().consultar(13)), QStringLiteral("13|XYZ|sem campos"));

    falha("[ConsultarSAT]\natraso=300\n");
    QElapsedTimer relogio;
    relogio.start();
    EXPECT_EQ(campos(lib().consultar(14)).value(1), QStringLiteral("08000"));
    EXPECT_GE(relogio.elapsed(), 300);

    // A hung device: the call blocks until the switch is removed; meanwhile
    // the device answers "busy"; afterwards the answer is there to fetch.
    falha("[EnviarDadosVenda]\ntravar=S\n");
    const QString xml = xmlEntrada(vendaExemplo());
    QStringList travada;
    std::thread t([&] { travada = envia(xml, 15); });
    QThread::msleep(300);
    EXPECT_TRUE(travada.isEmpty());
    EXPECT_EQ(campos(lib().status(16, c)).value(1), QStringLiteral("10098"));
    QFile::remove(dir.file(QStringLiteral("falha.ini")));
    t.join();
    EXPECT_EQ(travada.value(1), QStringLiteral("06000"));
    EXPECT_EQ(campos(lib().sessao(17, c, 15)), travada);
}

// A call killed while taking the lock between programs leaves its lock file
// behind, empty: the next program must find the device free, not busy.
TEST_F(sat_emu, TravaDeProgramaMortoNaoDeixaODispositivoOcupado) {
    prepara();
    dir.write(QStringLiteral(".trava"), QByteArray());
    QElapsedTimer relogio;
    relogio.start();
    EXPECT_EQ(campos(lib().consultar(proxima())).value(1), QStringLiteral("08000"));
    EXPECT_LT(relogio.elapsed(), 5000);
}

TEST_F(sat_emu, TrocaDeCodigoBloqueioELog) {
    prepara();
    Txt atual(kCodigo), novo("novo-codigo-123"), conf("novo-codigo-123"), outro("outro-codigo-999");
    EXPECT_EQ(campos(lib().trocar(1, atual, 1, novo, outro)).value(1), QStringLiteral("18099"));
    EXPECT_EQ(campos(lib().trocar(2, atual, 1, novo, conf)).value(1), QStringLiteral("18000"));
    EXPECT_EQ(campos(lib().status(3, atual)).value(1), QStringLiteral("10001"));
    EXPECT_EQ(campos(lib().status(4, novo)).value(1), QStringLiteral("10000"));

    QFile f(dir.file(QStringLiteral("codigo_emergencia.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Txt emergencia(f.readAll().trimmed());
    EXPECT_EQ(campos(lib().trocar(5, outro, 2, atual, atual)).value(1), QStringLiteral("18002"));
    EXPECT_EQ(campos(lib().trocar(6, emergencia, 2, atual, atual)).value(1), QStringLiteral("18000"));

    EXPECT_EQ(campos(lib().bloquear(7, atual)).value(1), QStringLiteral("16000"));
    EXPECT_EQ(campos(lib().bloquear(8, atual)).value(1), QStringLiteral("16002"));
    EXPECT_EQ(envia(xmlEntrada(vendaExemplo()), 9).value(1), QStringLiteral("06006"));
    EXPECT_EQ(campos(lib().status(10, atual)).value(27), QStringLiteral("2"));
    EXPECT_EQ(campos(lib().desbloquear(11, atual)).value(1), QStringLiteral("17000"));
    EXPECT_EQ(campos(lib().desbloquear(12, atual)).value(1), QStringLiteral("17004"));
    EXPECT_EQ(envia(xmlEntrada(vendaExemplo()), 13).value(1), QStringLiteral("06000"));

    const QStringList logs = campos(lib().logs(14, atual));
    ASSERT_EQ(logs.value(1), QStringLiteral("15000"));
    const QByteArray log = QByteArray::fromBase64(logs.value(5).toLatin1());
    EXPECT_TRUE(log.contains("EnviarDadosVenda|sessão 13|06000"));
    QFile estado(dir.file(QStringLiteral("estado.json")));
    ASSERT_TRUE(estado.open(QIODevice::ReadOnly));
    const QByteArray json = estado.readAll();
    for (const QByteArray& segredo : {QByteArray(kCodigo), QByteArray("novo-codigo-123"), emergencia.b}) {
        EXPECT_FALSE(log.contains(segredo));
        EXPECT_FALSE(json.contains(segredo));
    }
}

TEST_F(sat_emu, InterfaceDeRedeETesteFimAFim) {
    prepara();
    Txt c(kCodigo);
    Txt fixo("<config><tipoInter>ETHE</tipoInter><tipoLan>IPFIX</tipoLan><lanIP>10.0.0.9</lanIP>"
             "<lanMask>255.0.0.0</lanMask><lanGW>10.0.0.1</lanGW><lanDNS1>10.0.0.2</lanDNS1>"
             "<lanDNS2>10.0.0.3</lanDNS2></config>");
    Txt ruim("<config><tipoLan>IPFIX</tipoLan><lanIP>10.0.0.999</lanIP></config>");
    EXPECT_EQ(campos(lib().rede(1, c, ruim)).value(1), QStringLiteral("12003"));
    EXPECT_EQ(campos(lib().rede(2, c, fixo)).value(1), QStringLiteral("12000"));
    const QStringList st = campos(lib().status(3, c));
    EXPECT_EQ(st.value(6), QStringLiteral("IPFIX"));
    EXPECT_EQ(st.value(7), QStringLiteral("10.0.0.9"));

    Txt xml(xmlEntrada(vendaExemplo()));
    const QStringList teste = campos(lib().teste(4, c, xml));
    ASSERT_EQ(teste.size(), 9);
    EXPECT_EQ(teste[1], QStringLiteral("09000"));
    EXPECT_EQ(lerCFe(QByteArray::fromBase64(teste[5].toLatin1()), Kind::Autorizado).total.vCFe, d("13.50"));
    // A test coupon does not take a number.
    EXPECT_EQ(envia(xmlEntrada(vendaExemplo()), 5).value(8).mid(34, 6), QStringLiteral("000001"));
}

// Documents a real device refuses at the layout: one table, each case a
// change to a valid sale, the alert code and the element the message names.
TEST_F(sat_emu, LeiauteRecusadoNomeiaOElemento) {
    prepara();
    const QString base = xmlEntrada(vendaExemplo());
    auto troca = [&](const char* de, const QString& para) {
        const QString antes = QString::fromUtf8(de);
        EXPECT_TRUE(base.contains(antes)) << de;
        return QString(base).replace(antes, para);
    };
    auto com = [](const std::function<void(CFe&)>& altera) {
        CFe c = vendaExemplo();
        altera(c);
        return xmlEntrada(c);
    };
    QString onzePagamentos = QStringLiteral("<pgto>");
    for (int i = 0; i < 11; ++i)
        onzePagamentos += QStringLiteral("<MP><cMP>01</cMP><vMP>2.00</vMP></MP>");
    const struct {
        const char* caso;
        QString xml;
        const char* alerta;
        const char* campo;
    } casos[] = {
        {"fora de ordem",
         troca("<CFOP>5102</CFOP><uCom>UN</uCom>", QStringLiteral("<uCom>UN</uCom><CFOP>5102</CFOP>")),
         "1320", "det[1]/prod/CFOP"},
        {"campo do dispositivo",
         troca("<indRegra>A</indRegra>", QStringLiteral("<vProd>1.00</vProd><indRegra>A</indRegra>")), "1999",
         "det[1]/prod/vProd"},
        {"obrigatório ausente", troca("<indRatISSQN>N</indRatISSQN>", QString()), "1999", "emit/indRatISSQN"},
        {"atributo desconhecido", troca("<det nItem=\"1\">", QStringLiteral("<det nItem=\"1\" x=\"1\">")),
         "1999", "det[1]/@x"},
        {"versão desconhecida", troca("versaoDadosEnt=\"0.08\"", QStringLiteral("versaoDadosEnt=\"0.06\"")),
         "1999", "infCFe/@versaoDadosEnt"},
        {"texto longo demais", com([](CFe& c) { c.det[0].prod.cProd = QString(61, u'X'); }), "1999",
         "det[1]/prod/cProd"},
        {"branco no fim", com([](CFe& c) { c.det[1].prod.xProd += u' '; }), "1999", "det[2]/prod/xProd"},
        {"GTIN de 9 dígitos", com([](CFe& c) { c.det[0].prod.cEAN = QStringLiteral("123456789"); }), "1999",
         "det[1]/prod/cEAN"},
        {"quantidade com 3 casas", troca("<qCom>3.0000</qCom>", QStringLiteral("<qCom>3.000</qCom>")), "1320",
         "det[1]/prod/qCom"},
        {"preço com 4 casas", troca("<vUnCom>0.335</vUnCom>", QStringLiteral("<vUnCom>0.3350</vUnCom>")),
         "1320", "det[1]/prod/vUnCom"},
        {"zero à esquerda", troca("<vMP>20.00</vMP>", QStringLiteral("<vMP>020.00</vMP>")), "1472",
         "pgto/MP[1]/vMP"},
        {"alíquota em percentual", troca("<pPIS>0.0165</pPIS>", QStringLiteral("<pPIS>16.5000</pPIS>")),
         "1999", "det[1]/imposto/PIS/PISAliq/pPIS"},
        {"CFOP interestadual", com([](CFe& c) { c.det[1].prod.CFOP = QStringLiteral("6102"); }), "1320",
         "det[2]/prod/CFOP"},
        {"onze pagamentos", troca("<pgto>", onzePagamentos), "1999", "pgto/MP[11]"},
        {"desconto e acréscimo no subtotal", com([](CFe& c) {
             c.total.descAcrEntr = DescAcrEntr{d("1.50"), d("0.50")};
         }),
         "1350", "DescAcrEntr/vAcresSubtot"},
        {"sem ICMS nem ISSQN", com([](CFe& c) { c.det[0].imposto.ICMS.reset(); }), "1999",
         "det[1]/imposto/ICMS"},
        {"ICMS e ISSQN",
         troca("</ICMS00></ICMS>", QStringLiteral("</ICMS00></ICMS><ISSQN><vDeducISSQN>0.00</vDeducISSQN>"
                                                  "<vAliq>005.00</vAliq><cNatOp>01</cNatOp>"
                                                  "<indIncFisc>2</indIncFisc></ISSQN>")),
         "1999", "det[1]/imposto/ISSQN"},
        {"ISSQN depois do PIS", troca("</PISAliq></PIS>", QStringLiteral("</PISAliq></PIS><ISSQN/>")), "1999",
         "det[1]/imposto/ISSQN"},
        {"CST 20 no ICMS40",
         troca("<ICMS40><Orig>0</Orig><CST>40</CST>", QStringLiteral("<ICMS40><Orig>0</Orig><CST>20</CST>")),
         "1999", "det[2]/imposto/ICMS/ICMS40/CST"},
        {"CST 41 no ICMS00", troca("<CST>00</CST>", QStringLiteral("<CST>41</CST>")), "1999",
         "det[1]/imposto/ICMS/ICMS00/CST"},
        {"CSOSN 900 no ICMSSN102",
         troca("<ICMS40><Orig>0</Orig><CST>40</CST></ICMS40>",
               QStringLiteral("<ICMSSN102><Orig>0</Orig><CSOSN>900</CSOSN></ICMSSN102>")),
         "1999", "det[2]/imposto/ICMS/ICMSSN102/CSOSN"},
        {"CST 05 no PISAliq", troca("<PISAliq><CST>01</CST>", QStringLiteral("<PISAliq><CST>05</CST>")),
         "1999", "det[1]/imposto/PIS/PISAliq/CST"},
        {"CST 50 no COFINSOutr", com([](CFe& c) { c.det[0].imposto.COFINS.CST = CstCofins::cof50; }), "1999",
         "det[1]/imposto/COFINS/COFINSOutr/CST"},
        {"dois regimes no cupom",
         troca("<ICMS40><Orig>0</Orig><CST>40</CST></ICMS40>",
               QStringLiteral("<ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102>")),
         "1999", "det[2]/imposto/ICMS"},
        {"aninhamento sem fim", QStringLiteral("<CFe>") + QStringLiteral("<a>").repeated(100000), "1999",
         "aninhados demais"},
        {"meio de pagamento novo no leiaute 0.07", com([](CFe& c) {
             c.infCFe.versaoDadosEnt = VersaoDadosEnt007;
             c.pgto.MPs[0].cMP = CodigoMP::mpPagamentoInstantaneo;
         }),
         "1472", "pgto/MP[1]/cMP"},
    };
    for (const auto& c : casos) {
        const QStringList r = envia(c.xml);
        EXPECT_EQ(r.size(), 6) << c.caso;
        EXPECT_EQ(r.value(1), QStringLiteral("06010")) << c.caso << ": " << r.join(u'|').toStdString();
        EXPECT_EQ(r.value(2), QLatin1String(c.alerta)) << c.caso << ": " << r.value(3).toStdString();
        EXPECT_TRUE(r.value(3).contains(QLatin1String(c.campo)))
            << c.caso << ": " << r.value(3).toStdString();
    }

    // The same document is fine in its valid forms.
    const QString validos[] = {
        com([](CFe& c) { c.pgto.MPs[0].cMP = CodigoMP::mpPagamentoInstantaneo; }), com([](CFe& c) {
            c.total.descAcrEntr = DescAcrEntr{std::nullopt, d("0.50")};
        }),
        com([](CFe& c) { c.det[0].prod.cEAN = QStringLiteral("7891234567895"); }),
        gerarXml(vendaExemplo(), CFeXmlOptions{Kind::DadosEntrada, true, 3, true}), // indented
    };
    for (const QString& xml : validos)
        EXPECT_EQ(envia(xml).value(1), QStringLiteral("06000")) << xml.toStdString();
}

// The device rounds each item as the checkout's Arredonda does, so the
// checkout's total and vCFe agree to the cent.
TEST_F(sat_emu, ArredondaComoOCaixa) {
    prepara();
    const struct {
        const char* qCom;
        const char* vUnCom;
        const char* indRegra;
        const char* vProd;
    } casos[] = {
        {"3.0000", "0.335", "A", "1.00"}, // 1.005: tie, kept even
        {"1.0150", "1.00", "A", "1.02"},  // 1.015: tie, up to even
        {"1.0001", "0.105", "A", "0.10"}, // 0.1050105: only two digits past the cut count
        {"1.0051", "1.00", "A", "1.01"},  // 1.0051
        {"2.9990", "1.00", "T", "2.99"},  // truncated
    };
    for (const auto& c : casos) {
        CFe v = vendaExemplo();
        v.det.removeLast();
        v.total.descAcrEntr.reset();
        v.det[0].prod.qCom = d(c.qCom);
        v.det[0].prod.vUnCom = d(c.vUnCom);
        v.det[0].prod.indRegra = *c.indRegra == 'T' ? IndRegra::irTruncamento : IndRegra::irArredondamento;
        const QStringList r = envia(xmlEntrada(v));
        ASSERT_EQ(r.value(1), QStringLiteral("06000")) << r.join(u'|').toStdString();
        const CFe a = lerCFe(QByteArray::fromBase64(r[6].toLatin1()), Kind::Autorizado);
        EXPECT_EQ(a.det[0].prod.vProd, d(c.vProd)) << c.qCom << " x " << c.vUnCom;
    }

    // Many items of random quantities and prices: the device's total is the
    // sum of the checkout's rounded items.
    std::mt19937 gerador(20240510);
    CFe v = vendaExemplo();
    const Det modelo = v.det[1];
    v.det.clear();
    v.total.descAcrEntr.reset();
    Decimal esperado(0, 2);
    for (int i = 1; i <= 300; ++i) {
        Det item = modelo;
        item.nItem = i;
        item.prod.vDesc.reset();
        item.prod.qCom = Decimal(std::uniform_int_distribution<int>(1, 99999)(gerador), 4);
        item.prod.vUnCom = Decimal(std::uniform_int_distribution<int>(1, 99999)(gerador), 3);
        esperado += (item.prod.qCom * item.prod.vUnCom).rounded(2, Rounding::Arredonda);
        v.det.append(item);
    }
    v.pgto.MPs[0].vMP = esperado;
    const QStringList r = envia(xmlEntrada(v));
    ASSERT_EQ(r.value(1), QStringLiteral("06000")) << r.join(u'|').toStdString();
    EXPECT_EQ(r.value(9), esperado.toString(2));
}

TEST_F(sat_emu, SessaoRepetidaNaoEmiteSegundoCupom) {
    prepara();
    const QString xml = xmlEntrada(vendaExemplo());
    const QStringList primeira = envia(xml, 42);
    ASSERT_EQ(primeira.value(1), QStringLiteral("06000"));
    // The same number again: the earlier answer, no second coupon.
    EXPECT_EQ(envia(xml, 42), primeira);
    EXPECT_EQ(QDir(dir.file(QStringLiteral("cfe"))).entryList(QDir::Files).size(), 1);
    // Another function with that number is refused.
    Txt c(kCodigo);
    EXPECT_EQ(campos(lib().status(42, c)).value(1), QStringLiteral("10099"));
    const QStringList refusal = envia(QStringLiteral("<CFe/>"), 43);
    EXPECT_EQ(envia(xml, 43), refusal); // a refusal stays a refusal

    // After 100 other sessions the number is free again.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(campos(lib().consultar(proxima())).value(1), QStringLiteral("08000"));
    const QStringList nova = envia(xml, 42);
    ASSERT_EQ(nova.value(1), QStringLiteral("06000"));
    EXPECT_NE(nova.value(8), primeira.value(8));
}

// The signature is checked here with OpenSSL and libxml2's own C14N, not
// with the library the emulator signs with.
QByteArray canonico(xmlNodePtr no) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlDocSetRootElement(doc, xmlDocCopyNode(no, doc, 1));
    xmlChar* saida = nullptr;
    const int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &saida);
    QByteArray r(reinterpret_cast<const char*>(saida), n);
    xmlFree(saida);
    xmlFreeDoc(doc);
    return r;
}

xmlNodePtr filho(xmlNodePtr no, const char* nome) {
    for (xmlNodePtr f = no ? no->children : nullptr; f; f = f->next)
        if (f->type == XML_ELEMENT_NODE && xmlStrEqual(f->name, BAD_CAST nome)) return f;
    return nullptr;
}

QByteArray textoDe(xmlNodePtr no) {
    xmlChar* t = xmlNodeGetContent(no);
    QByteArray r(reinterpret_cast<const char*>(t));
    xmlFree(t);
    return r.trimmed();
}

// Empty when the signature holds, else what failed. *cert gets KeyInfo's certificate.
std::string confereAssinatura(const QByteArray& xml, QByteArray* cert) {
    xmlDocPtr doc = xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    if (!doc) return "XML ilegível";
    std::string erro;
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    xmlNodePtr inf = filho(raiz, "infCFe");
    xmlNodePtr sig = filho(raiz, "Signature");
    xmlNodePtr si = filho(sig, "SignedInfo");
    xmlNodePtr ref = filho(si, "Reference");
    if (!inf || !sig || !si || !ref) {
        xmlFreeDoc(doc);
        return "grupos ausentes";
    }
    const QByteArray id = textoDe(xmlHasProp(inf, BAD_CAST "Id")->children);
    xmlChar* uri = xmlGetProp(ref, BAD_CAST "URI");
    if (QByteArray(reinterpret_cast<const char*>(uri)) != "#" + id) erro = "URI";
    xmlFree(uri);
    auto algoritmo = [](xmlNodePtr n) {
        xmlChar* a = xmlGetProp(n, BAD_CAST "Algorithm");
        QByteArray r(a ? reinterpret_cast<const char*>(a) : "");
        xmlFree(a);
        return r;
    };
    if (algoritmo(filho(si, "CanonicalizationMethod")) != "http://www.w3.org/TR/2001/REC-xml-c14n-20010315" ||
        algoritmo(filho(si, "SignatureMethod")) != "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256" ||
        algoritmo(filho(ref, "DigestMethod")) != "http://www.w3.org/2001/04/xmlenc#sha256")
        erro = "algoritmos";

    unsigned char hash[32];
    const QByteArray c14n = canonico(inf);
    SHA256(reinterpret_cast<const unsigned char*>(c14n.constData()), static_cast<size_t>(c14n.size()), hash);
    if (QByteArray(reinterpret_cast<const char*>(hash), 32).toBase64() != textoDe(filho(ref, "DigestValue")))
        erro = "DigestValue";

    *cert =
        QByteArray::fromBase64(textoDe(filho(filho(filho(sig, "KeyInfo"), "X509Data"), "X509Certificate")));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cert->constData());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->size()));
    EVP_PKEY* chave = x ? X509_get_pubkey(x) : nullptr;
    const QByteArray assinada = canonico(si);
    const QByteArray valor = QByteArray::fromBase64(textoDe(filho(sig, "SignatureValue")));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = chave && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, chave) == 1 &&
                    EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(valor.constData()),
                                     static_cast<size_t>(valor.size()),
                                     reinterpret_cast<const unsigned char*>(assinada.constData()),
                                     static_cast<size_t>(assinada.size())) == 1;
    if (!ok && erro.empty()) erro = "SignatureValue";
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(chave);
    X509_free(x);
    xmlFreeDoc(doc);
    return erro;
}

TEST_F(sat_emu, CupomECancelamentoAssinadosComOCertificadoDoDispositivo) {
    prepara();
    const QStringList venda = envia(xmlEntrada(vendaExemplo()));
    ASSERT_EQ(venda.value(1), QStringLiteral("06000"));
    const QStringList canc = cancela(venda[8], xmlCancelamento(venda));
    ASSERT_EQ(canc.value(1), QStringLiteral("07000")) << canc.join(u'|').toStdString();

    QFile pem(dir.file(QStringLiteral("certificado.pem")));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QByteArray pemTexto = pem.readAll();
    const QByteArray der = QByteArray::fromBase64(
        pemTexto.mid(pemTexto.indexOf('\n') + 1, pemTexto.indexOf("-----END") - pemTexto.indexOf('\n') - 1));
    const QFileDevice::Permissions outros =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    EXPECT_EQ(QFile::permissions(dir.file(QStringLiteral("chave_privada.pem"))) & outros, 0);

    for (const QStringList* r : {&venda, &canc}) {
        const QByteArray xml = QByteArray::fromBase64(r->value(6).toLatin1());
        QByteArray cert;
        EXPECT_EQ(confereAssinatura(xml, &cert), "") << xml.toStdString();
        EXPECT_EQ(cert, der);
        // Any change to the signed data breaks it.
        QByteArray adulterado = xml;
        adulterado.replace("<vCFe>13.50</vCFe>", "<vCFe>13.51</vCFe>");
        ASSERT_NE(adulterado, xml);
        EXPECT_EQ(confereAssinatura(adulterado, &cert), "DigestValue");
    }

    // The checkout reads the signed documents and keeps the signature.
    const CFe cfe = lerCFe(QByteArray::fromBase64(venda[6].toLatin1()), Kind::Autorizado);
    EXPECT_TRUE(cfe.signature.contains(QLatin1String("SignatureValue")));
    EXPECT_TRUE(gerarXml(cfe, CFeXmlOptions{Kind::Autorizado}).contains(QLatin1String("<X509Certificate>")));
    const CFeCanc c = lerCFeCanc(QByteArray::fromBase64(canc[6].toLatin1()), Kind::Autorizado);
    EXPECT_TRUE(c.signature.contains(QLatin1String("DigestValue")));
}

} // namespace
