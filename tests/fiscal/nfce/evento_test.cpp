/*
 * Checks that NFC-e cancellations and the voiding of unused numbers are accepted, refused and
 * recorded with the right codes. One group of tests builds and signs the XML itself, passes it to
 * a simulator living in the test process and reads the codes from the raw reply. The other drives
 * the real client against a simulator process and looks at the outcome it reports. State builds up
 * within a test: notes are authorised first, and refused requests must leave them untouched for
 * the steps that follow. Faults are switched on and off through a small ini file in the
 * simulator's folder.
 */
#include "tests/fiscal/nfce/Sefazsim.h"

#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/Evento.h"
#include "fiscal/nfce/Soap.h"

#include <QTimeZone>

#include <memory>

using namespace kpdv;
using namespace kpdv::nfce;
using kpdv::test::ambiente;
using kpdv::test::Ambiente;
using kpdv::test::AutorizacaoRede;
using kpdv::test::configuracao;
using kpdv::test::Nota;

namespace {

// Several cases look for the words "Venda desfeita" in the signed XML and swap them to break the
// signature. Reword this text and those replacements silently do nothing, leaving a valid document
// where a spoiled one is expected.
const QString kJust = QStringLiteral("Venda desfeita a pedido do cliente");

// Current time at a fixed offset of -10800 seconds, so the result does not depend on the time zone
// of the machine running the tests.
QDateTime agora() {
    return QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(-3 * 3600));
}

// The simulator in this process, with its state in a folder of its own.
struct Estado {
    // Declaration order matters: config is initialised from dir.path(), and on destruction the
    // simulator goes before the folder it works in.
    test::TempDir dir;
    sefazsim::Configuracao config = configuracao(dir.path());
    std::unique_ptr<sefazsim::Simulador> sim;

    Estado() { reinicia(); }
    // The old simulator is destroyed before the new one is built; assigning make_unique directly
    // would have two alive on the same folder for a moment. Building from config again is also how
    // a test hands over a changed setting.
    void reinicia() {
        sim.reset();
        sim = std::make_unique<sefazsim::Simulador>(config, ambiente().abre(ambiente().servidor));
    }
    // The tests call this between requests without a restart, so a fault counts from the next call
    // on. It stays until the file is written again; an empty text clears it.
    void falha(const QByteArray& ini) const { dir.write(QStringLiteral("falha.ini"), ini); }
    QByteArray chama(const QString& servico, const QByteArray& mensagem) const {
        return ConteudoSoap(sim->atende(servico, EnvelopeSoap(servico, mensagem, false)), true);
    }
    // Authorises (or, with a forced code, denies) NFC-e `numero`: key and protocol.
    std::pair<QString, QString> autoriza(int numero) const {
        // The reply is not checked here, so a denied note also returns its protocol, which the
        // denied cases need. The key is read only after assinada() has run.
        Nota n;
        n.dados.numero = numero;
        const QByteArray ret = chama(QStringLiteral("NFeAutorizacao4"), MensagemEnviNFe(1, n.assinada()));
        return {n.chave, TextoElemento(ret, "nProt")};
    }
};

// An event as the checkout signs it, with hooks to spoil it before or
// after signing.
struct Pedido {
    // Open to change until evento() is called, which builds and signs the XML anew each time. One
    // request can therefore be adjusted after construction or sent twice.
    DadosEvento d;
    const CertificadoA1* assinante = &ambiente().emissor;
    // A change in antes is covered by the signature, so the refusal has to come from a rule about
    // the content. A change in depois leaves the signature over the old content and tests the
    // signature check itself.
    std::function<void(QByteArray&)> antes, depois;

    Pedido(const QString& chave, const QString& nProt) {
        d.cOrgao = 35;
        // The access key starts with two digits of state and four of year and month, so the
        // issuer's 14-digit CNPJ begins at position 6.
        d.cnpj = chave.mid(6, 14);
        d.chave = chave;
        d.dhEvento = agora();
        d.nProt = nProt;
        d.xJust = kJust;
        d.verAplic = QStringLiteral("KPDV-TESTE");
    }
    QByteArray evento() const {
        QByteArray x = XmlEvento(d);
        if (antes) antes(x);
        x = AssinaXml(x, "infEvento", *assinante);
        if (depois) depois(x);
        return x;
    }
};

// An answer has two levels of status: cStatLote for the batch and cStat for the event inside it. A
// batch can be processed (128) while its event is refused.
struct RespostaEvento {
    QByteArray ret, retEvento;
    int cStatLote = 0, cStat = 0;
    QString xMotivo, nProt;
};

// Sends one event and splits the reply. Reading cStat from the whole reply gives the batch's code,
// which comes first; the event's own code has to be read from the retEvento fragment.
RespostaEvento registra(const Estado& e, const QByteArray& evento) {
    RespostaEvento r;
    r.ret = e.chama(QStringLiteral("NFeRecepcaoEvento4"), MensagemEnvEvento(7, evento));
    r.cStatLote = TextoElemento(r.ret, "cStat").toInt();
    // value(0) gives an empty array when the reply holds no event, as with a paused service,
    // instead of failing on the index.
    r.retEvento = Elementos(r.ret, "retEvento").value(0);
    r.cStat = TextoElemento(r.retEvento, "cStat").toInt();
    r.xMotivo = TextoElemento(r.retEvento, "xMotivo");
    r.nProt = TextoElemento(r.retEvento, "nProt");
    return r;
}

} // namespace

TEST(EventoSefazsim, CancelamentoRegistradoUmaVezEAssinado) {
    Estado e;
    const auto [chave, nProt] = e.autoriza(10);
    const Pedido p(chave, nProt);
    const QByteArray evento = p.evento();
    EXPECT_EQ(ErrosEsquema(MensagemEnvEvento(1, evento), "envEventoCancNFe_v1.00.xsd"), QStringList());
    EXPECT_TRUE(test::Xmlsec1Verifica(evento, ambiente().pki.ac().certificadoPem, "infEvento"));

    const RespostaEvento r = registra(e, evento);
    ASSERT_EQ(r.cStatLote, 128);
    ASSERT_EQ(r.cStat, 135) << r.xMotivo.toStdString();
    EXPECT_EQ(r.nProt.size(), 15);
    EXPECT_EQ(ErrosEsquema(r.ret, "retEnvEventoCancNFe_v1.00.xsd"), QStringList());
    EXPECT_TRUE(VerificaXml(r.retEvento, "infEvento").valida);
    // The stored file joins the signed request and the state's signed answer. It is verified again
    // because embedding the event in a new parent must not disturb the content its signature
    // covers.
    const QByteArray proc = ProcEventoNFe(evento, r.retEvento);
    EXPECT_EQ(ErrosEsquema(proc, "procEventoCancNFe_v1.00.xsd"), QStringList());
    EXPECT_TRUE(test::Xmlsec1Verifica(proc, ambiente().pki.ac().certificadoPem, "infEvento"));

    // A changed event is refused by the reference tool too.
    QByteArray alterado = evento;
    // Only the text changes and the signature stays, so the digest no longer matches.
    alterado.replace("Venda desfeita", "Venda refeita");
    EXPECT_FALSE(test::Xmlsec1Verifica(alterado, ambiente().pki.ac().certificadoPem, "infEvento"));

    // The query by key tells the note is cancelled and gives the event.
    const QByteArray sit = e.chama(QStringLiteral("NFeConsultaProtocolo4"), MensagemConsSitNFe(2, chave));
    EXPECT_EQ(ErrosEsquema(sit, EsquemaRetConsSitNFe), QStringList());
    EXPECT_EQ(TextoElemento(sit, "cStat"), QStringLiteral("101"));
    EXPECT_EQ(TextoElemento(Elementos(sit, "retEvento").value(0), "nProt"), r.nProt);

    // Once: the same event again, even after a restart, and another one.
    e.reinicia();
    // This request is built afresh with its own dhEvento, so it need not equal the first byte for
    // byte. It still counts as the same event, and the refusal quotes the first protocol.
    const RespostaEvento dup = registra(e, Pedido(chave, nProt).evento());
    EXPECT_EQ(dup.cStat, 573);
    EXPECT_TRUE(dup.xMotivo.contains(r.nProt));
    Pedido outro(chave, nProt);
    // Another sequence number makes it a different event, so the duplicate check (573) lets it
    // through and the refusal is about the note being cancelled already (218).
    outro.d.nSeqEvento = 2;
    EXPECT_EQ(registra(e, outro.evento()).cStat, 218);
}

TEST(EventoSefazsim, RecusaComOCodigoDoManual) {
    Estado e;
    const auto [chave, nProt] = e.autoriza(20);
    const auto [substituta, nProtSubstituta] = e.autoriza(21);
    // The fault covers note 22 alone: it is authorised as denied and the fault is cleared before
    // anything else is sent.
    e.falha("[NFeAutorizacao4]\ncodigo=301\n");
    const auto [denegada, nProtDenegada] = e.autoriza(22);
    e.falha("");
    Nota naoEnviada;
    naoEnviada.dados.numero = 23;
    // Signed but never sent, which gives a well-formed key that the state has no record of.
    naoEnviada.assinada();
    Ambiente& a = ambiente();

    struct Caso {
        const char* nome;
        int cStat;
        std::function<void(Pedido&)> prepara;
    };
    // The returned closure holds its own copy of the key, since it is stored in the table and runs
    // long after this call has returned.
    const auto substituicao = [](const QString& ref) {
        return [ref](Pedido& p) {
            p.d.tpEvento = EventoCancelamentoSubstituicao;
            p.d.chaveSubstituta = ref;
        };
    };
    // Each case spoils one thing so that a single rule answers. Changing nSeqEvento from 1 to 3
    // before signing, for example, keeps the signature good but leaves an Id built with 1, hence
    // 572. All rows but the unknown and denied keys aim at note 20, so the row that really cancels
    // it has to stay last.
    const Caso casos[] = {
        {"protocolo de outra nota", 222, [&](Pedido& p) { p.d.nProt = nProtSubstituta; }},
        {"chave que o estado não conhece", 217,
         [&](Pedido& p) {
             p.d.chave = naoEnviada.chave;
             p.d.cnpj = naoEnviada.chave.mid(6, 14);
         }},
        {"nota denegada", 205,
         [&](Pedido& p) {
             p.d.chave = denegada;
             p.d.nProt = nProtDenegada;
         }},
        {"assinado por outra empresa", 213, [&](Pedido& p) { p.assinante = &a.outraEmpresa; }},
        {"autor que não é o emitente", 574,
         [&](Pedido& p) {
             // Signer and CNPJ change together, unlike the 213 case, where only the signer does.
             // What no longer fits is the issuer written in the key.
             p.assinante = &a.outraEmpresa;
             p.d.cnpj = QStringLiteral("99888777000161");
         }},
        {"certificado de outra AC", 290, [&](Pedido& p) { p.assinante = &a.deOutraAc; }},
        {"justificativa mudada depois de assinar", 297,
         [](Pedido& p) { p.depois = [](QByteArray& x) { x.replace("Venda desfeita", "Venda refeita"); }; }},
        {"Id que não é o dos campos", 572,
         [](Pedido& p) { p.antes = [](QByteArray& x) { x.replace("<nSeqEvento>1<", "<nSeqEvento>3<"); }; }},
        {"ambiente de produção", 252, [](Pedido& p) { p.d.tpAmb = 1; }},
        {"outro órgão", 250, [](Pedido& p) { p.d.cOrgao = 33; }},
        {"fora do esquema do evento", 493,
         [](Pedido& p) {
             p.antes = [](QByteArray& x) { x.replace("<descEvento>Cancelamento<", "<descEvento>Cancela<"); };
         }},
        {"tipo de evento que o serviço não trata", 491,
         [](Pedido& p) {
             p.antes = [](QByteArray& x) { x.replace("<tpEvento>110111<", "<tpEvento>110110<"); };
         }},
        {"substituta que é a própria nota", 910, [&](Pedido& p) { substituicao(p.d.chave)(p); }},
        {"substituta que o estado não autorizou", 910, substituicao(naoEnviada.chave)},
        {"substituta denegada", 910, substituicao(denegada)},
        {"substituta autorizada", 135, substituicao(substituta)},
    };
    for (const Caso& c : casos) {
        // A fresh request for each case keeps one case's hooks and fields out of the next.
        Pedido p(chave, nProt);
        c.prepara(p);
        const RespostaEvento r = registra(e, p.evento());
        EXPECT_EQ(r.cStat, c.cStat) << c.nome << ": " << r.xMotivo.toStdString();
        EXPECT_EQ(ErrosEsquema(r.ret, EsquemaRetEnvEvento), QStringList()) << c.nome;
        // Only the last case cancels; every earlier one left the note as it was.
        if (c.cStat != 135) {
            EXPECT_TRUE(r.nProt.isEmpty()) << c.nome;
        }
    }
    // Aimed at note 21, since the loop has cancelled note 20 by now. A batch number that is not
    // numeric breaks the envelope rather than the event, so the code is read from the whole reply.
    const QByteArray malformado = MensagemEnvEvento(1, Pedido(substituta, nProtSubstituta).evento())
                                      .replace("<idLote>1</idLote>", "<idLote>x</idLote>");
    EXPECT_EQ(TextoElemento(e.chama(QStringLiteral("NFeRecepcaoEvento4"), malformado), "cStat"),
              QStringLiteral("215"));
}

TEST(EventoSefazsim, JanelaEChaveDeFalhas) {
    Estado e;
    // The simulator receives the configuration when it is built, so the zero-minute window is
    // followed by a restart.
    e.config.janelaCancelamentoMin = 0;
    e.reinicia();
    const auto [chave, nProt] = e.autoriza(30);
    const auto [substituta, nProtSubstituta] = e.autoriza(31);
    EXPECT_EQ(registra(e, Pedido(chave, nProt).evento()).cStat, 501);
    // The substitution has a window of its own.
    Pedido porSubstituicao(chave, nProt);
    porSubstituicao.d.tpEvento = EventoCancelamentoSubstituicao;
    porSubstituicao.d.chaveSubstituta = substituta;

    // A paused service answers for the batch only and registers nothing, so the same request can
    // be sent again below.
    e.falha("[NFeRecepcaoEvento4]\ncodigo=108\n");
    const RespostaEvento pausado = registra(e, porSubstituicao.evento());
    EXPECT_EQ(pausado.cStatLote, 108);
    EXPECT_TRUE(pausado.retEvento.isEmpty());
    // Code 155 marks an event registered after the deadline. It still counts as registered, so it
    // must bring a protocol and make a valid file.
    e.falha("[NFeRecepcaoEvento4]\ncodigo=155\n");
    const RespostaEvento foraDoPrazo = registra(e, porSubstituicao.evento());
    EXPECT_EQ(foraDoPrazo.cStat, 155);
    EXPECT_FALSE(foraDoPrazo.nProt.isEmpty());
    EXPECT_EQ(ErrosEsquema(ProcEventoNFe(porSubstituicao.evento(), foraDoPrazo.retEvento),
                           "procEventoCancSubst_v1.00.xsd"),
              QStringList());
}

TEST(InutilizacaoSefazsim, NumerosUsadosInutilizadosENaoMaisAutorizados) {
    Estado e;
    e.autoriza(40);
    // Signs a request to void the numbers de to ate, optionally alters it after signing, and
    // returns request and reply together because the stored file is made from both. Every reply,
    // refusals included, must fit the schema.
    const auto inutiliza = [&](int de, int ate, const std::function<void(QByteArray&)>& depois = {}) {
        DadosInutilizacao d;
        d.cUF = 35;
        d.ano = 26;
        d.cnpj = QStringLiteral("03123456000190");
        d.serie = 1;
        d.de = de;
        d.ate = ate;
        d.xJust = kJust;
        QByteArray x = AssinaXml(XmlInutilizacao(d), "infInut", ambiente().emissor);
        if (depois) depois(x);
        const QByteArray ret = e.chama(QStringLiteral("NFeInutilizacao4"), x);
        EXPECT_EQ(ErrosEsquema(ret, EsquemaRetInutNFe), QStringList());
        return std::make_pair(x, ret);
    };
    const auto cStat = [](const std::pair<QByteArray, QByteArray>& r) {
        return TextoElemento(r.second, "cStat").toInt();
    };

    // The range 38 to 41 contains number 40, authorised above, so the whole range is refused. The
    // next line has its end before its start.
    EXPECT_EQ(cStat(inutiliza(38, 41)), 241);
    EXPECT_EQ(cStat(inutiliza(45, 44)), 224);
    EXPECT_EQ(cStat(inutiliza(41, 44, [](QByteArray& x) { x.replace("Venda desfeita", "Venda refeita"); })),
              297);
    // The end number becomes 49 while the Id still carries 44. The signature is broken as well, so
    // expecting 502 and not 297 also fixes the order: the Id is checked first.
    EXPECT_EQ(cStat(inutiliza(41, 44, [](QByteArray& x) { x.replace("<nNFFin>44<", "<nNFFin>49<"); })), 502);
    e.falha("[NFeInutilizacao4]\ncodigo=109\n");
    EXPECT_EQ(cStat(inutiliza(41, 44)), 109);
    e.falha("");
    // The same range that was refused three times now passes, which shows that none of the
    // refusals took the numbers.
    const auto feita = inutiliza(41, 44);
    ASSERT_EQ(cStat(feita), 102);
    EXPECT_TRUE(VerificaXml(feita.second, "infInut").valida);
    EXPECT_EQ(ErrosEsquema(ProcInutNFe(feita.first, feita.second), EsquemaProcInutNFe), QStringList());
    EXPECT_TRUE(test::Xmlsec1Verifica(feita.first, ambiente().pki.ac().certificadoPem, "infInut"));

    // Kept after a restart: the same numbers again, and a sale with one.
    e.reinicia();
    // Only 44 overlaps the voided range 41 to 44; one number in common is enough for 256.
    EXPECT_EQ(cStat(inutiliza(44, 46)), 256);
    Nota n;
    n.dados.numero = 43;
    const QByteArray ret = e.chama(QStringLiteral("NFeAutorizacao4"), MensagemEnviNFe(1, n.assinada()));
    // The batch has a status of its own, so the note's refusal is read inside protNFe.
    EXPECT_EQ(TextoElemento(Elementos(ret, "protNFe").value(0), "cStat"), QStringLiteral("206"));
}

// The client end to end against the simulator process.
TEST_F(AutorizacaoRede, CancelaEDevolveOArquivoDoEvento) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    const Resultado nota = autorizador.Autoriza(NFCe(test::vendaNFCe(), test::dadosNFCe(50)));
    ASSERT_EQ(nota.situacao, Situacao::Autorizada) << nota.xMotivo.toStdString();
    // The text has 12 characters and the layout asks for at least 15. The client reports this as
    // an exception, not as a state's refusal.
    EXPECT_THROW(autorizador.Cancela(nota.chave, nota.nProt, QStringLiteral("curta demais"), agora()),
                 ErroDocumento);

    // The answer lost: the state registered the event after the client gave up.
    falha("[NFeRecepcaoEvento4]\ntravar=S\n");
    const ResultadoEvento mudo = autorizador.Cancela(nota.chave, nota.nProt, kJust, agora());
    EXPECT_EQ(mudo.situacao, Situacao::SemResposta);
    EXPECT_TRUE(mudo.tempoEsgotado);
    // The fault has to go before the retry, which would otherwise run into it too.
    QFile::remove(m_dir.file(QStringLiteral("estado/falha.ini")));

    // Sent again, it is registered or found registered: either way the file.
    const ResultadoEvento r = autorizador.Cancela(nota.chave, nota.nProt, kJust, agora());
    ASSERT_EQ(r.situacao, Situacao::Autorizada) << r.cStat << " " << r.xMotivo.toStdString();
    EXPECT_EQ(r.nProt.size(), 15);
    EXPECT_EQ(ErrosEsquema(r.procEventoNFe, "procEventoCancNFe_v1.00.xsd"), QStringList());
    EXPECT_TRUE(test::Xmlsec1Verifica(r.procEventoNFe, ambiente().pki.ac().certificadoPem, "infEvento"));

    const ResultadoEvento de_novo = autorizador.Cancela(nota.chave, nota.nProt, kJust, agora());
    EXPECT_EQ(de_novo.situacao, Situacao::Autorizada);
    // The client treats the state's duplicate answer (573) as success: same protocol as before and
    // a complete, verifiable file. Repeating a cancellation whose outcome is unknown is therefore
    // harmless.
    EXPECT_EQ(de_novo.cStat, 573);
    EXPECT_EQ(de_novo.nProt, r.nProt);
    EXPECT_EQ(ErrosEsquema(de_novo.procEventoNFe, "procEventoCancNFe_v1.00.xsd"), QStringList());
    EXPECT_TRUE(
        test::Xmlsec1Verifica(de_novo.procEventoNFe, ambiente().pki.ac().certificadoPem, "infEvento"));

    // The last argument is the event's sequence number. With 2 it is a new event on a cancelled
    // note, which is reported as Duplicidade and not as success.
    const ResultadoEvento outro = autorizador.Cancela(nota.chave, nota.nProt, kJust, agora(), 2);
    EXPECT_EQ(outro.situacao, Situacao::Duplicidade);
    EXPECT_EQ(outro.cStat, 218);
}

TEST_F(AutorizacaoRede, SubstituicaoInutilizacaoERecibo) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    const Resultado primeira = autorizador.Autoriza(NFCe(test::vendaNFCe(), test::dadosNFCe(60)));
    // A state that answers with a receipt: the client asks for it.
    falha("[NFeAutorizacao4]\ncodigo=103\n");
    const Resultado segunda = autorizador.Autoriza(NFCe(test::vendaNFCe(), test::dadosNFCe(61)));
    ASSERT_EQ(segunda.situacao, Situacao::Autorizada)
        << segunda.cStat << " " << segunda.xMotivo.toStdString();
    EXPECT_FALSE(segunda.procNFe.isEmpty());
    // An unknown receipt says nothing about the note, so the outcome stays open instead of
    // becoming a rejection. A number with a letter in it throws.
    EXPECT_EQ(autorizador.ConsultaRecibo(QStringLiteral("350000000009999"), segunda.nfeAssinada).situacao,
              Situacao::SemResposta);
    EXPECT_THROW(autorizador.ConsultaRecibo(QStringLiteral("35x"), segunda.nfeAssinada), ErroDocumento);
    // Replaces the earlier fault, and names the receipt service this time, so only the query is
    // paused.
    falha("[NFeRetAutorizacao4]\ncodigo=108\n");
    EXPECT_EQ(autorizador.ConsultaRecibo(segunda.nRec, segunda.nfeAssinada).situacao,
              Situacao::ServicoParalisado);
    falha("");

    const ResultadoEvento r =
        autorizador.CancelaPorSubstituicao(primeira.chave, primeira.nProt, segunda.chave, kJust, agora());
    ASSERT_EQ(r.situacao, Situacao::Autorizada) << r.cStat << " " << r.xMotivo.toStdString();
    EXPECT_EQ(ErrosEsquema(r.procEventoNFe, "procEventoCancSubst_v1.00.xsd"), QStringList());
    // A note cannot replace itself. The simulator answers 910 to this; the client throws instead.
    EXPECT_THROW(
        autorizador.CancelaPorSubstituicao(segunda.chave, segunda.nProt, segunda.chave, kJust, agora()),
        ErroDocumento);

    // The inverted range throws in the client, while the simulator test above gets 224 for the
    // same mistake.
    EXPECT_THROW(autorizador.Inutiliza(1, 70, 69, kJust, 26), ErroDocumento);
    // Numbers 60 and 61 were used above, so 59 to 62 is refused whole and 62 stays free for the
    // next range.
    const ResultadoInutilizacao usada = autorizador.Inutiliza(1, 59, 62, kJust, 26);
    EXPECT_EQ(usada.cStat, 241);
    EXPECT_EQ(usada.situacao, Situacao::Rejeitada);
    const ResultadoInutilizacao feita = autorizador.Inutiliza(1, 62, 65, kJust, 26);
    ASSERT_EQ(feita.situacao, Situacao::Autorizada) << feita.cStat << " " << feita.xMotivo.toStdString();
    EXPECT_EQ(ErrosEsquema(feita.procInutNFe, EsquemaProcInutNFe), QStringList());
    EXPECT_EQ(autorizador.Inutiliza(1, 65, 65, kJust, 26).situacao, Situacao::Duplicidade);
}

// A cancellation or a voiding whose answer was changed on the way is not
// taken as registered; the state's own record, signed, settles it later.
TEST_F(AutorizacaoRede, EventoEInutilizacaoSoComAAssinaturaDoEstado) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    const Resultado nota = autorizador.Autoriza(NFCe(test::vendaNFCe(), test::dadosNFCe(80)));
    ASSERT_EQ(nota.situacao, Situacao::Autorizada) << nota.xMotivo.toStdString();

    // Both sections go in one write, because a second write would replace the first.
    falha("[NFeRecepcaoEvento4]\nassinatura=alterada\n[NFeInutilizacao4]\nassinatura=alterada\n");
    const ResultadoEvento cancelamento = autorizador.Cancela(nota.chave, nota.nProt, kJust, agora());
    // An answer that fails the signature check is treated like no answer at all: neither protocol
    // nor file is handed over, and the outcome stays unknown instead of rejected.
    EXPECT_EQ(cancelamento.situacao, Situacao::SemResposta);
    EXPECT_TRUE(cancelamento.procEventoNFe.isEmpty());
    EXPECT_TRUE(cancelamento.nProt.isEmpty());
    const ResultadoInutilizacao inutilizacao = autorizador.Inutiliza(1, 90, 91, kJust, 26);
    EXPECT_EQ(inutilizacao.situacao, Situacao::SemResposta);
    EXPECT_TRUE(inutilizacao.procInutNFe.isEmpty());

    falha("");
    const ResultadoEvento registrado = autorizador.Cancela(nota.chave, nota.nProt, kJust, agora());
    ASSERT_EQ(registrado.situacao, Situacao::Autorizada) << registrado.xMotivo.toStdString();
    EXPECT_TRUE(
        test::Xmlsec1Verifica(registrado.procEventoNFe, ambiente().pki.ac().certificadoPem, "infEvento"));
}
