#include "platform/sat/extrato/Extrato.h"

#include <QStringList>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace kpdv::sat {

namespace {

using Tipo = LinhaExtrato::Tipo;
using Alinhamento = LinhaExtrato::Alinhamento;

class Montador {
public:
    explicit Montador(const ExtratoOpcoes& opcoes) : m_opcoes(opcoes) {}

    LinhaExtrato& texto(const QString& t, Alinhamento a = Alinhamento::Esquerda) {
        LinhaExtrato l;
        l.texto = t;
        l.alinhamento = a;
        m_layout.linhas.append(l);
        return m_layout.linhas.last();
    }
    LinhaExtrato& centro(const QString& t) { return texto(t, Alinhamento::Centro); }
    LinhaExtrato& valor(const QString& rotulo, const QString& v) {
        LinhaExtrato& l = texto(rotulo);
        l.direita = v;
        return l;
    }
    void tipo(Tipo t, const QString& conteudo = {}) {
        LinhaExtrato l;
        l.tipo = t;
        l.texto = conteudo;
        l.alinhamento = Alinhamento::Centro;
        m_layout.linhas.append(l);
    }
    void separador() { tipo(Tipo::Separador); }

    LayoutExtrato fim() {
        m_layout.copias = qMax(1, m_opcoes.numeroCopias);
        return m_layout;
    }

    const ExtratoOpcoes& opcoes() const { return m_opcoes; }

private:
    const ExtratoOpcoes& m_opcoes;
    LayoutExtrato m_layout;
};

QString br(const Decimal& v) {
    return v.toBr(2);
}

QString comSinal(const Decimal& v, QChar sinal) {
    return QString(sinal) + v.abs().toBr(2);
}

QString numero6(std::optional<int> n, const QString& chave, int inicio) {
    if (n) return QStringLiteral("%1").arg(*n, 6, 10, QLatin1Char('0'));
    return chave.mid(inicio, 6);
}

QString dataHora(const QDate& d, const QTime& h) {
    return d.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" - ") +
           h.toString(QStringLiteral("HH:mm:ss"));
}

QString formataCep(const QString& cep) {
    return cep.size() == 8 ? cep.left(5) + QLatin1Char('-') + cep.mid(5) : cep;
}

} // namespace

QString nomePagamento(CodigoMP mp) {
    switch (mp) {
    case CodigoMP::mpDinheiro:
        return QStringLiteral("Dinheiro");
    case CodigoMP::mpCheque:
        return QStringLiteral("Cheque");
    case CodigoMP::mpCartaodeCredito:
        return QStringLiteral("Cartão de Crédito");
    case CodigoMP::mpCartaodeDebito:
        return QStringLiteral("Cartão de Débito");
    case CodigoMP::mpCreditoLoja:
        return QStringLiteral("Crédito Loja");
    case CodigoMP::mpValeAlimentacao:
        return QStringLiteral("Vale Alimentação");
    case CodigoMP::mpValeRefeicao:
        return QStringLiteral("Vale Refeição");
    case CodigoMP::mpValePresente:
        return QStringLiteral("Vale Presente");
    case CodigoMP::mpValeCombustivel:
        return QStringLiteral("Vale Combustível");
    case CodigoMP::mpBoletoBancario:
        return QStringLiteral("Boleto Bancário");
    case CodigoMP::mpDepositoBancario:
        return QStringLiteral("Depósito Bancário");
    case CodigoMP::mpPagamentoInstantaneo:
        return QStringLiteral("Pagamento Instantâneo (PIX)");
    case CodigoMP::mpTransfBancario:
        return QStringLiteral("Transferência Bancária");
    case CodigoMP::mpProgramaFidelidade:
        return QStringLiteral("Programa de Fidelidade");
    case CodigoMP::mpSemPagamento:
        return QStringLiteral("Sem Pagamento");
    case CodigoMP::mpOutros:
        return QStringLiteral("Outros");
    }
    return QStringLiteral("Outros");
}

int colunasDaBobina(int larguraBobina) {
    // Below 70 mm of paper (275 hundredths of an inch) the head prints 48 mm: 384 dots of 12-dot font A.
    return larguraBobina < 275 ? 32 : 48;
}

namespace {

bool mostraBanner(const ExtratoOpcoes& o, std::optional<TipoAmbiente> tpAmb) {
    switch (o.bannerTeste) {
    case ExtratoOpcoes::Banner::Sempre:
        return true;
    case ExtratoOpcoes::Banner::Nunca:
        return false;
    case ExtratoOpcoes::Banner::PeloDocumento:
        break;
    }
    return tpAmb == TipoAmbiente::taHomologacao;
}

void cabecalhoEmitente(Montador& m, const Emit& e) {
    if (!m.opcoes().logo.isEmpty()) m.tipo(Tipo::Logo, m.opcoes().logo);
    if (!e.xFant.isEmpty()) m.centro(e.xFant).negrito = true;
    if (!e.xNome.isEmpty()) m.centro(e.xNome).negrito = e.xFant.isEmpty();
    if (e.enderEmit) {
        const EnderEmit& a = *e.enderEmit;
        QStringList partes;
        QString rua = a.xLgr;
        if (!a.nro.isEmpty()) rua += QStringLiteral(", ") + a.nro;
        if (!a.xCpl.isEmpty()) rua += QLatin1Char(' ') + a.xCpl;
        for (const QString& p : {rua, a.xBairro, a.xMun})
            if (!p.trimmed().isEmpty()) partes << p.trimmed();
        if (!a.CEP.isEmpty()) partes << QStringLiteral("CEP: ") + formataCep(a.CEP);
        m.centro(partes.join(QStringLiteral(" - "))).pequeno = true;
    }
    QString regs = QStringLiteral("CNPJ: ") + formataCpfCnpj(e.CNPJ);
    if (!e.IE.isEmpty()) regs += QStringLiteral("  IE: ") + e.IE;
    if (!e.IM.isEmpty()) regs += QStringLiteral("  IM: ") + e.IM;
    m.centro(regs).pequeno = true;
    m.separador();
}

void titulo(Montador& m, const QString& numero, bool cancelamento, bool banner) {
    LinhaExtrato& n = m.centro(QStringLiteral("Extrato No. ") + numero);
    n.negrito = true;
    n.grande = true;
    m.centro(QStringLiteral("CUPOM FISCAL ELETRÔNICO - SAT")).negrito = true;
    if (cancelamento) m.centro(QStringLiteral("CANCELAMENTO")).negrito = true;
    if (banner) {
        m.tipo(Tipo::Espaco);
        LinhaExtrato& t = m.centro(QStringLiteral("= T E S T E ="));
        t.negrito = true;
        t.grande = true;
        m.tipo(Tipo::Espaco);
        for (int i = 0; i < 3; ++i)
            m.tipo(Tipo::Preenchimento, QStringLiteral(">"));
    }
    m.separador();
}

void consumidor(Montador& m, const Dest& d) {
    if (d.cnpjCpf.isEmpty() && d.xNome.isEmpty()) return;
    if (!d.cnpjCpf.isEmpty()) m.texto(QStringLiteral("CPF/CNPJ do Consumidor: ") + formataCpfCnpj(d.cnpjCpf));
    if (!d.xNome.isEmpty()) m.texto(QStringLiteral("Razão Social/Nome: ") + d.xNome);
}

// Serial, date, key, barcode and QR code: the foot shared by every receipt.
void rodapeChave(Montador& m, const QString& serie, const QDate& d, const QTime& h, const QString& chave,
                 const QString& qr) {
    m.centro(QStringLiteral("SAT No. ") + serie).negrito = true;
    m.centro(dataHora(d, h));
    m.tipo(Tipo::Espaco);
    m.centro(agrupaChave(chave)).pequeno = true;
    m.tipo(Tipo::CodigoBarras, chave);
    if (m.opcoes().imprimeQRCode) {
        m.tipo(Tipo::QRCode, qr);
    }
}

void avisoQRCode(Montador& m) {
    if (!m.opcoes().imprimeQRCode) return;
    m.centro(QStringLiteral("Consulte o QR Code pelo aplicativo \"De olho na nota\", "
                            "disponível na AppStore (Apple) e PlayStore (Android)"))
        .pequeno = true;
}

void exigeChave(const QString& chave, const char* oque) {
    if (!chaveValida(chave))
        throw ExtratoErro(std::string(oque) + " sem chave de acesso: não é um documento autorizado pelo SAT");
}

void exigeDataHora(const QDate& d, const QTime& h, const char* oque) {
    if (!d.isValid() || !h.isValid()) throw ExtratoErro(std::string(oque) + " sem data e hora de emissão");
}

void itens(Montador& m, const CFe& cfe) {
    m.texto(QStringLiteral("#|COD|DESC|QTD|UN|VL UN R$|(VL TR R$)*|VL ITEM R$")).pequeno = true;
    m.separador();
    const ExtratoOpcoes& o = m.opcoes();
    for (const Det& det : cfe.det) {
        const Prod& p = det.prod;
        m.texto(QStringLiteral("%1 %2 %3").arg(det.nItem, 3, 10, QLatin1Char('0')).arg(p.cProd, p.xProd));
        QString conta = p.qCom.toBr(o.casasQCom) + QLatin1Char(' ') + p.uCom + QStringLiteral(" X ") +
                        p.vUnCom.toBr(o.casasVUnCom);
        if (det.imposto.vItem12741)
            conta += QStringLiteral(" (") + br(*det.imposto.vItem12741) + QLatin1Char(')');
        const Decimal vProd = p.vProd ? *p.vProd : p.qCom.multiply(p.vUnCom, 2, Rounding::HalfUp);
        m.valor(QStringLiteral("    ") + conta, br(vProd));
        if (p.vDesc && !p.vDesc->isZero())
            m.valor(QStringLiteral("    desconto sobre item"), comSinal(*p.vDesc, QLatin1Char('-')));
        if (p.vOutro && !p.vOutro->isZero())
            m.valor(QStringLiteral("    acréscimo sobre item"), comSinal(*p.vOutro, QLatin1Char('+')));
        if (p.vRatDesc && !p.vRatDesc->isZero())
            m.valor(QStringLiteral("    rateio de desconto sobre subtotal"),
                    comSinal(*p.vRatDesc, QLatin1Char('-')));
        if (p.vRatAcr && !p.vRatAcr->isZero())
            m.valor(QStringLiteral("    rateio de acréscimo sobre subtotal"),
                    comSinal(*p.vRatAcr, QLatin1Char('+')));
        for (const ObsFiscoDet& obs : p.obsFiscoDet)
            m.texto(QStringLiteral("    ") + obs.xCampoDet + QStringLiteral(": ") + obs.xTextoDet).pequeno =
                true;
    }
    m.separador();
    if (cfe.total.icmsTot) {
        const ICMSTot& t = *cfe.total.icmsTot;
        m.valor(QStringLiteral("Total bruto de itens"), br(t.vProd));
        const Decimal liquido = t.vOutro - t.vDesc;
        if (!t.vDesc.isZero() || !t.vOutro.isZero())
            m.valor(QStringLiteral("Total de descontos/acréscimos sobre item"),
                    comSinal(liquido, liquido.isNegative() ? QLatin1Char('-') : QLatin1Char('+')));
    }
}

} // namespace

LayoutExtrato montaExtrato(const CFe& cfe, bool resumido, const ExtratoOpcoes& opcoes) {
    const QString chave = cfe.chave();
    exigeChave(chave, "CF-e");
    exigeDataHora(cfe.ide.dEmi, cfe.ide.hEmi, "CF-e");
    if (!cfe.total.vCFe) throw ExtratoErro("CF-e sem valor total (vCFe)");

    Montador m(opcoes);
    cabecalhoEmitente(m, cfe.emit_);
    titulo(m, numero6(cfe.ide.nCFe, chave, 31), false, mostraBanner(opcoes, cfe.ide.tpAmb));
    consumidor(m, cfe.dest);
    if (!cfe.dest.cnpjCpf.isEmpty() || !cfe.dest.xNome.isEmpty()) m.separador();

    const bool temTributoItem = std::any_of(cfe.det.cbegin(), cfe.det.cend(),
                                            [](const Det& d) { return d.imposto.vItem12741.has_value(); });
    if (!resumido) itens(m, cfe);
    if (const auto& da = cfe.total.descAcrEntr) {
        if (da->vDescSubtot && !da->vDescSubtot->isZero())
            m.valor(QStringLiteral("Desconto sobre subtotal"), comSinal(*da->vDescSubtot, QLatin1Char('-')));
        if (da->vAcresSubtot && !da->vAcresSubtot->isZero())
            m.valor(QStringLiteral("Acréscimo sobre subtotal"),
                    comSinal(*da->vAcresSubtot, QLatin1Char('+')));
    }
    LinhaExtrato& total = m.valor(QStringLiteral("TOTAL R$"), br(*cfe.total.vCFe));
    total.negrito = true;
    total.grande = true;
    for (const MP& mp : cfe.pgto.MPs)
        m.valor(nomePagamento(mp.cMP), br(mp.vMP));
    if (cfe.pgto.vTroco) m.valor(QStringLiteral("Troco R$"), br(*cfe.pgto.vTroco));
    m.separador();

    const bool lei = cfe.total.vCFeLei12741.has_value();
    if (!cfe.infAdic.infCpl.isEmpty() || lei) {
        m.texto(QStringLiteral("OBSERVAÇÕES DO CONTRIBUINTE")).negrito = true;
        for (const QString& l : cfe.infAdic.infCpl.split(QLatin1Char('\n')))
            if (!l.trimmed().isEmpty()) m.texto(l.trimmed()).pequeno = true;
        if (lei)
            m.valor(opcoes.textoLei12741, QStringLiteral("R$ ") + br(*cfe.total.vCFeLei12741)).pequeno = true;
        if (!resumido && temTributoItem)
            m.texto(QStringLiteral("*Valor aproximado dos tributos do item")).pequeno = true;
    }
    for (const ObsFisco& obs : cfe.infAdic.obsFisco)
        m.texto(obs.xCampo + QStringLiteral(": ") + obs.xTexto).pequeno = true;
    if (lei || !cfe.infAdic.infCpl.isEmpty() || !cfe.infAdic.obsFisco.isEmpty()) m.separador();

    rodapeChave(m, cfe.ide.nserieSAT.isEmpty() ? chave.mid(22, 9) : cfe.ide.nserieSAT, cfe.ide.dEmi,
                cfe.ide.hEmi, chave, conteudoQRCode(cfe));
    avisoQRCode(m);
    return m.fim();
}

LayoutExtrato montaExtratoCancelamento(const CFe& cfe, const CFeCanc& canc, const ExtratoOpcoes& opcoes) {
    const QString chave = cfe.chave();
    const QString chaveCanc = canc.chave();
    exigeChave(chave, "CF-e");
    exigeChave(chaveCanc, "CF-e de cancelamento");
    if (canc.chaveCancelada() != chave)
        throw ExtratoErro("O cancelamento não é do CF-e informado (chave " +
                          canc.chaveCancelada().toStdString() + ")");
    exigeDataHora(cfe.ide.dEmi, cfe.ide.hEmi, "CF-e");
    exigeDataHora(canc.ide.dEmi, canc.ide.hEmi, "CF-e de cancelamento");
    if (!cfe.total.vCFe && !canc.vCFe) throw ExtratoErro("CF-e sem valor total (vCFe)");

    Montador m(opcoes);
    const Emit& emitente = cfe.emit_.xNome.isEmpty() && !canc.emit_.xNome.isEmpty() ? canc.emit_ : cfe.emit_;
    cabecalhoEmitente(m, emitente);
    titulo(m, numero6(canc.ide.nCFe, chaveCanc, 31), true,
           mostraBanner(opcoes, canc.ide.tpAmb ? canc.ide.tpAmb : cfe.ide.tpAmb));

    m.centro(QStringLiteral("DADOS DO CUPOM FISCAL ELETRÔNICO CANCELADO")).negrito = true;
    consumidor(m, cfe.dest.cnpjCpf.isEmpty() ? canc.dest : cfe.dest);
    LinhaExtrato& total =
        m.valor(QStringLiteral("TOTAL R$"), br(cfe.total.vCFe ? *cfe.total.vCFe : *canc.vCFe));
    total.negrito = true;
    total.grande = true;
    m.tipo(Tipo::Espaco);
    rodapeChave(m, cfe.ide.nserieSAT.isEmpty() ? chave.mid(22, 9) : cfe.ide.nserieSAT, cfe.ide.dEmi,
                cfe.ide.hEmi, chave, conteudoQRCode(cfe));
    m.separador();

    m.centro(QStringLiteral("DADOS DO CUPOM FISCAL ELETRÔNICO DE CANCELAMENTO")).negrito = true;
    m.tipo(Tipo::Espaco);
    rodapeChave(m, canc.ide.nserieSAT.isEmpty() ? chaveCanc.mid(22, 9) : canc.ide.nserieSAT, canc.ide.dEmi,
                canc.ide.hEmi, chaveCanc, conteudoQRCode(canc));
    avisoQRCode(m);
    return m.fim();
}

QString LayoutExtrato::comoTexto() const {
    QStringList saida;
    for (const LinhaExtrato& l : linhas) {
        switch (l.tipo) {
        case LinhaExtrato::Tipo::Texto:
            saida << (l.direita.isEmpty() ? l.texto : l.texto + QStringLiteral("  ") + l.direita);
            break;
        case LinhaExtrato::Tipo::Separador:
            saida << QStringLiteral("---");
            break;
        case LinhaExtrato::Tipo::Preenchimento:
            saida << l.texto.left(1).repeated(3);
            break;
        case LinhaExtrato::Tipo::Espaco:
            saida << QString();
            break;
        case LinhaExtrato::Tipo::CodigoBarras:
            saida << QStringLiteral("[barras ") + l.texto + QLatin1Char(']');
            break;
        case LinhaExtrato::Tipo::QRCode:
            saida << QStringLiteral("[qrcode ") + l.texto + QLatin1Char(']');
            break;
        case LinhaExtrato::Tipo::Logo:
            saida << QStringLiteral("[logo ") + l.texto + QLatin1Char(']');
            break;
        }
    }
    return saida.join(QLatin1Char('\n'));
}

QString agrupaChave(const QString& chave) {
    QStringList grupos;
    for (int i = 0; i < chave.size(); i += 4)
        grupos << chave.mid(i, 4);
    return grupos.join(QLatin1Char(' '));
}

namespace {

QString qr(const QString& chave, const QDate& d, const QTime& h, const std::optional<Decimal>& vCFe,
           const QString& cpfCnpj, const QString& assinatura) {
    return QStringList{chave, d.toString(QStringLiteral("yyyyMMdd")) + h.toString(QStringLiteral("HHmmss")),
                       vCFe ? vCFe->toString(2) : QString(), cpfCnpj, assinatura}
        .join(QLatin1Char('|'));
}

} // namespace

QString conteudoQRCode(const CFe& cfe) {
    return qr(cfe.chave(), cfe.ide.dEmi, cfe.ide.hEmi, cfe.total.vCFe, cfe.dest.cnpjCpf,
              cfe.ide.assinaturaQRCODE);
}

QString conteudoQRCode(const CFeCanc& canc) {
    return qr(canc.chave(), canc.ide.dEmi, canc.ide.hEmi, canc.vCFe, canc.dest.cnpjCpf,
              canc.ide.assinaturaQRCODE);
}

QString formataCpfCnpj(const QString& d) {
    const bool digitos = std::all_of(d.cbegin(), d.cend(), [](QChar c) { return c.isDigit(); });
    if (digitos && d.size() == 11)
        return QStringLiteral("%1.%2.%3-%4").arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3), d.mid(9, 2));
    if (digitos && d.size() == 14)
        return QStringLiteral("%1.%2.%3/%4-%5")
            .arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
    return d;
}

ModulosQR modulosQRCode(const QString& conteudo) {
    const QByteArray dados = conteudo.toUtf8();
    if (dados.isEmpty()) return {};
    using Qr = std::unique_ptr<QRcode, void (*)(QRcode*)>;
    const Qr bytes(QRcode_encodeData(int(dados.size()), reinterpret_cast<const unsigned char*>(dados.constData()), 0,
                                     QR_ECLEVEL_M),
                   QRcode_free);
    const Qr misto(QRcode_encodeString(dados.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    ModulosQR m;
    m.bytes = bytes ? bytes->width : 0;
    m.minimo = misto && bytes ? qMin(misto->width, bytes->width) : m.bytes;
    return m;
}

// ---------------------------------------------------------------------------

ExtratoSAT::ExtratoSAT(ExtratoOpcoes opcoes) : m_opcoes(std::move(opcoes)) {}
ExtratoSAT::~ExtratoSAT() = default;

bool ExtratoSAT::falha(const QString& erro) {
    m_erro = erro;
    return false;
}

bool ExtratoSAT::imprimir(const LayoutExtrato& layout) {
    m_erro.clear();
    return imprimirLayout(layout);
}

bool ExtratoSAT::imprimirExtrato(const CFe& cfe) {
    try {
        return imprimir(montaExtrato(cfe, false, m_opcoes));
    } catch (const std::exception& e) {
        return falha(QString::fromUtf8(e.what()));
    }
}

bool ExtratoSAT::imprimirExtratoResumido(const CFe& cfe) {
    try {
        return imprimir(montaExtrato(cfe, true, m_opcoes));
    } catch (const std::exception& e) {
        return falha(QString::fromUtf8(e.what()));
    }
}

bool ExtratoSAT::imprimirExtratoCancelamento(const CFe& cfe, const CFeCanc& canc) {
    try {
        return imprimir(montaExtratoCancelamento(cfe, canc, m_opcoes));
    } catch (const std::exception& e) {
        return falha(QString::fromUtf8(e.what()));
    }
}

std::unique_ptr<ExtratoSAT> criaExtrato(const QString& impressora, const ExtratoOpcoes& opcoes,
                                        QString* erro) {
    const QString nome = impressora.trimmed();
    const bool escpos = nome.startsWith(QLatin1String("escpos:"), Qt::CaseInsensitive);
    if (escpos || nome.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive) ||
        nome.startsWith(QLatin1String("/dev/"))) {
        auto e = std::make_unique<ExtratoEscPos>(opcoes);
        const QString destino = escpos ? nome.mid(7) : nome;
        if (!e->setDestino(destino)) {
            if (erro) *erro = e->errorString();
            return nullptr;
        }
        return e;
    }
    auto g = std::make_unique<ExtratoGrafico>(opcoes);
    if (nome.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        g->setArquivoPdf(nome);
    else
        g->setImpressora(nome);
    return g;
}

} // namespace kpdv::sat
