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

#include <functional>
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

    QStringList ativa(const char* codigo = kCodigo) {
        Txt c(codigo), cnpj(kCnpjEmit);
        return campos(lib().ativar(100001, 1, c, cnpj, 35));
    }
    QStringList associa() {
        Txt c(kCodigo), v(kCnpjSH + kCnpjEmit), a(kSignAC);
        return campos(lib().associar(100002, c, v, a));
    }
    void prepara() {
        ASSERT_EQ(ativa().value(1), QStringLiteral("04000"));
        ASSERT_EQ(associa().value(1), QStringLiteral("13000"));
    }
    QStringList envia(const QString& xml, int sessao = 200001, const char* codigo = kCodigo) {
        Txt c(codigo), x(xml);
        return campos(lib().enviar(sessao, c, x));
    }
    QStringList cancela(const QString& chaveCFe, const QString& xml, int sessao = 300001) {
        Txt c(kCodigo), k(chaveCFe), x(xml);
        return campos(lib().cancelar(sessao, c, k, x));
    }
    static QString xmlCancelamento(const QStringList& venda) {
        const CFe autorizado = lerCFe(QByteArray::fromBase64(venda.value(6).toLatin1()), Kind::Autorizado);
        return gerarXml(CFeCanc::deCFe(autorizado), CFeXmlOptions{Kind::DadosEntrada});
    }
    void agora(const QDateTime& dt) { qputenv("SATEMU_NOW", dt.toString(Qt::ISODate).toUtf8()); }
    void falha(const QByteArray& ini) { dir.write(QStringLiteral("falha.ini"), ini); }

    test::TempDir dir;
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

    // Only once.
    const QStringList de_novo = cancela(r[8], xmlCancelamento(r), 300002);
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

TEST(sat_emu_arredondamento, RegraDoDispositivo) {
    const struct {
        const char* valor;
        const char* abnt;
        const char* truncado;
    } casos[] = {
        {"1.005", "1.00", "1.00"},  {"1.035", "1.04", "1.03"}, {"1.0051", "1.01", "1.00"},
        {"0.1851", "0.19", "0.18"}, {"2.999", "3.00", "2.99"}, {"-1.015", "-1.02", "-1.01"},
        {"7.5", "7.50", "7.50"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(satemu::arredondaAbnt(d(c.valor), 2).toString(), QString::fromLatin1(c.abnt)) << c.valor;
        EXPECT_EQ(satemu::trunca(d(c.valor), 2).toString(), QString::fromLatin1(c.truncado)) << c.valor;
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
        {"EnviarDadosVenda", [&](char* c) { return b.enviar(1, c, xml); }, "06002", "06001"},
        {"CancelarUltimaVenda", [&](char* c) { return b.cancelar(1, c, chave, vazio); }, "07001", "07001"},
        {"TesteFimAFim", [&](char* c) { return b.teste(1, c, xml); }, "09002", "09001"},
        {"ConsultarStatusOperacional", [&](char* c) { return b.status(1, c); }, "10002", "10001"},
        {"ConsultarNumeroSessao", [&](char* c) { return b.sessao(1, c, 5); }, "11002", "11001"},
        {"ComunicarCertificadoICPBRASIL", [&](char* c) { return b.comunicar(1, c, vazio); }, "05001",
         "05001"},
        {"ConfigurarInterfaceDeRede", [&](char* c) { return b.rede(1, c, vazio); }, "12001", "12001"},
        {"AssociarAssinatura", [&](char* c) { return b.associar(1, c, vazio, vazio); }, "13001", "13001"},
        {"AtualizarSoftwareSAT", [&](char* c) { return b.atualizar(1, c); }, "14001", "14001"},
        {"ExtrairLogs", [&](char* c) { return b.logs(1, c); }, "15001", "15001"},
        {"BloquearSAT", [&](char* c) { return b.bloquear(1, c); }, "16001", "16001"},
        {"DesbloquearSAT", [&](char* c) { return b.desbloquear(1, c); }, "17001", "17001"},
        {"TrocarCodigoDeAtivacao", [&](char* c) { return b.trocar(1, c, 1, vazio, vazio); }, "18001",
         "18001"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(campos(c.chamada(errado)).value(1), QLatin1String(c.antesDeAtivar)) << c.funcao;
    EXPECT_EQ(campos(b.consultar(2)).value(1), QStringLiteral("08000"));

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
        EXPECT_EQ(campos(lib().ativar(1, c.subComando, codigo, cnpj, c.cUF)).value(1),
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

} // namespace
