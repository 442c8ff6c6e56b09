#include "cash/RegraMovimento.h"

#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Biblio_LOG.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "platform/sat/extrato/Extrato.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <stdexcept>

namespace kpdv::cash {

namespace {

const QString kDataHora = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString imagem(db::Connection& c, const DefinicaoMovimento& d, qint64 id) {
    db::Dataset q(c, QStringLiteral("SELECT * FROM %1 WHERE ID = :pId").arg(d.tabela));
    q.setParam(QStringLiteral("pId"), id);
    q.open();
    return q.isEmpty() ? QString() : ImagemRegistro(q, QStringLiteral("VA"));
}

// The audit record in the caller's transaction; its failure undoes the movement.
void audita(db::Connection& c, const DefinicaoMovimento& d, const QString& usuario, const QString& depois,
            const QString& antes, const QString& acao) {
    const QString conta = QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO");
    const qlonglong logs = c.scalar(conta).toLongLong();
    db::Dataset query(c);
    db::StoredProc proc(c, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
    GravaLogCadastro(d.rotina, d.tabela, usuario, depois, antes, query, proc, c.serverNow(), acao);
    if (c.scalar(conta).toLongLong() <= logs)
        throw std::runtime_error(
            "O registro de auditoria não pôde ser gravado: o lançamento não foi gravado.");
}

} // namespace

const DefinicaoMovimento& Definicao(TipoMovimento tipo) {
    static const DefinicaoMovimento sangria{
        QStringLiteral("SANGRIA"),
        QStringLiteral("SanDat"),
        QStringLiteral("SanVlr"),
        QStringLiteral("SanObs"),
        QStringLiteral("SanUsu"),
        QStringLiteral("LanSan"),
        QStringLiteral(":: Sangrias ::"),
        QStringLiteral(":: Sangria de Caixa ::"),
        QStringLiteral("Obs"),
        QStringLiteral("Data para lançamento da sangria diferente da data de operação do caixa !"),
        false,
        false};
    static const DefinicaoMovimento retirada{
        QStringLiteral("RETIRADACAIXA"),
        QStringLiteral("Data"),
        QStringLiteral("Valor"),
        QStringLiteral("Obs"),
        QStringLiteral("Usuario"),
        QStringLiteral("LanRetCxa"),
        QStringLiteral(":: Retiradas do Caixa ::"),
        QStringLiteral(":: Retirada de Caixa ::"),
        QStringLiteral("Observação"),
        QStringLiteral("Data para lançamento da retirada diferente da data de operação do caixa !"),
        true,
        true};
    static const DefinicaoMovimento abastecimento{
        QStringLiteral("ABASTECIMENTO"),
        QStringLiteral("AbaDat"),
        QStringLiteral("AbaVlr"),
        QStringLiteral("AbaObs"),
        QStringLiteral("AbaUsu"),
        QStringLiteral("LanAba"),
        QStringLiteral(":: Abastecimentos ::"),
        QStringLiteral(":: Abastecimento de Caixa ::"),
        QStringLiteral("Obs"),
        QStringLiteral("Data para lançamento do abastecimento diferente da data de operação do caixa !"),
        false,
        false};
    switch (tipo) {
    case TipoMovimento::Sangria:
        return sangria;
    case TipoMovimento::Retirada:
        return retirada;
    case TipoMovimento::Abastecimento:
        break;
    }
    return abastecimento;
}

void DataHoraMovimento(Movimento& m, db::Connection& local, db::Connection* retaguarda) {
    if (retaguarda) {
        try {
            db::Dataset relogio(*retaguarda);
            m.data = DataHoraServidor(relogio);
            m.relogioLocal = false;
            return;
        } catch (const std::exception&) {
            // Gone between the check and the read: the local clock, as below.
        }
    }
    m.data = local.serverNow();
    m.relogioLocal = true;
}

QDate DataOperacaoCaixa(db::Connection& c) {
    return QDate::fromString(c.scalar(QStringLiteral("SELECT PARDATCXA FROM PARAMETRO")).toString().left(10),
                             QStringLiteral("yyyy-MM-dd"));
}

QString ValidaMovimento(const Movimento& m) {
    if (!m.data.isValid()) return QStringLiteral("Data do lançamento inválida !");
    const QString valorInvalido =
        QStringLiteral("Valor inválido: informe um valor maior que zero, com até duas casas decimais.");
    try {
        if (!(m.valor > Decimal()) || m.valor > kValorMaximoMovimento ||
            m.valor.rounded(2, Rounding::Truncate) != m.valor)
            return valorInvalido;
    } catch (const DecimalError&) {
        return valorInvalido; // too many digits to compare
    }
    if (m.obs.size() > kTamanhoObs)
        return QStringLiteral("Observação com mais de %1 caracteres.").arg(kTamanhoObs);
    for (const QChar ch : m.obs)
        if (ch.category() == QChar::Other_Control)
            return QStringLiteral("Observação com caracteres de controle.");
    return {};
}

qint64 GravaMovimento(db::Connection& c, TipoMovimento tipo, const Movimento& m,
                      const QString& usuarioLogado) {
    if (const QString recusa = ValidaMovimento(m); !recusa.isEmpty())
        throw std::runtime_error(recusa.toStdString());
    const DefinicaoMovimento& d = Definicao(tipo);
    const QVariantList valores{m.data.toString(kDataHora), m.valor.rounded(2, Rounding::HalfUp).toString(),
                               m.obs.toUpper(), m.usuario};
    db::Transaction t(c);
    qint64 id = m.id;
    QString antes;
    if (id == 0) {
        c.exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) VALUES (?, ?, ?, ?)")
                   .arg(d.tabela, d.colData, d.colValor, d.colObs, d.colUsuario),
               valores);
        id = c.scalar(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    } else {
        antes = imagem(c, d, id);
        if (antes.isEmpty())
            throw std::runtime_error("Registro não encontrado: foi excluído por outra estação?");
        c.exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ?, %4 = ?, %5 = ? WHERE ID = ?")
                   .arg(d.tabela, d.colData, d.colValor, d.colObs, d.colUsuario),
               QVariantList(valores) << id);
    }
    audita(c, d, usuarioLogado, imagem(c, d, id), antes,
           m.id == 0 ? QStringLiteral("INCLUIR") : QStringLiteral("ALTERAR"));
    t.commit();
    if (m.id == 0 && m.relogioLocal) {
        AdicionaLogGeral(false,
                         QStringLiteral("%1 %2 de %3 (%4): retaguarda sem conexão; gravado com a data e "
                                        "hora deste computador.")
                             .arg(d.tituloComprovante.mid(3).chopped(3))
                             .arg(id)
                             .arg(m.data.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), usuarioLogado));
        try {
            GravaLogGeral();
        } catch (const std::exception&) {
            // The line stays pending in the log and is written with the next one.
        }
    }
    return id;
}

void ExcluiMovimento(db::Connection& c, TipoMovimento tipo, qint64 id, const QString& usuarioLogado) {
    const DefinicaoMovimento& d = Definicao(tipo);
    db::Transaction t(c);
    const QString antes = imagem(c, d, id);
    if (antes.isEmpty()) throw std::runtime_error("Registro não encontrado: foi excluído por outra estação?");
    c.exec(QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(d.tabela), {id});
    audita(c, d, usuarioLogado, QString(), antes, QStringLiteral("EXCLUIR"));
    t.commit();
}

Movimento LeMovimento(db::Connection& c, TipoMovimento tipo, qint64 id) {
    const DefinicaoMovimento& d = Definicao(tipo);
    db::Dataset q(c, QStringLiteral("SELECT * FROM %1 WHERE ID = :pId").arg(d.tabela));
    q.setParam(QStringLiteral("pId"), id);
    q.open();
    Movimento m;
    if (q.isEmpty()) return m;
    m.id = id;
    m.data = QDateTime::fromString(q.asString(d.colData).left(19).replace(u'T', u' '), kDataHora);
    m.valor = q.asDecimal(d.colValor);
    m.obs = q.asString(d.colObs);
    m.usuario = q.asString(d.colUsuario);
    return m;
}

sat::LayoutExtrato LayoutComprovante(TipoMovimento tipo, const Movimento& m, const QDateTime& emissao) {
    using L = sat::LinhaExtrato;
    auto centro = [](const QString& t) {
        L l;
        l.texto = t;
        l.alinhamento = L::Alinhamento::Centro;
        l.negrito = true;
        return l;
    };
    auto rotulo = [](const QString& t) {
        L l;
        l.texto = t;
        l.negrito = true;
        return l;
    };
    auto texto = [](const QString& t) {
        L l;
        l.texto = t;
        return l;
    };
    L traco;
    traco.tipo = L::Tipo::Separador;
    sat::LayoutExtrato x;
    // The amount with two places and the station's decimal separator.
    const QString valor =
        m.valor.rounded(2, Rounding::HalfUp)
            .toString(2)
            .replace(u'.', QLocale().decimalPoint().isEmpty() ? QChar(u',') : QLocale().decimalPoint().at(0));
    x.linhas = {centro(QStringLiteral(":: KestroPDV - Tarvello ::")),
                centro(Definicao(tipo).tituloComprovante),
                rotulo(QStringLiteral("Emissão")),
                texto(emissao.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))),
                traco,
                rotulo(QStringLiteral("Data Operação")),
                texto(m.data.toString(QStringLiteral("dd/MM/yyyy HH:mm"))),
                rotulo(QStringLiteral("Valor")),
                texto(valor),
                rotulo(QStringLiteral("Usuário")),
                texto(m.usuario),
                rotulo(QStringLiteral("Obs:")),
                texto(m.obs)};
    return x;
}

namespace {

// The graphic voucher: Courier New 10 on a page 86.36 mm wide, `altura`
// hundredths of an inch high, no margins.
bool imprimeGrafico(const sat::LayoutExtrato& x, const QString& impressora, int altura, QString* erro) {
    QPrinter printer(QPrinter::HighResolution);
    if (impressora.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(impressora);
    } else if (!impressora.isEmpty()) {
        printer.setPrinterName(impressora);
    }
    if (!printer.isValid()) {
        if (erro) *erro = QStringLiteral("Impressora não encontrada: %1").arg(impressora);
        return false;
    }
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QSizeF(86.36, qMax(20, altura) * 25.4 / 100.0), QPageSize::Millimeter,
                                  QStringLiteral("Comprovante"), QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter p;
    if (!p.begin(&printer)) {
        if (erro) *erro = QStringLiteral("Não foi possível imprimir em %1.").arg(impressora);
        return false;
    }
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(10);
    const double largura = printer.width();
    double y = 0;
    for (const sat::LinhaExtrato& l : x.linhas) {
        f.setBold(l.negrito);
        p.setFont(f);
        const double h = QFontMetricsF(f, &printer).height();
        if (l.tipo == sat::LinhaExtrato::Tipo::Separador) {
            p.drawLine(QPointF(0, y + h / 2), QPointF(largura, y + h / 2));
        } else {
            const int a =
                l.alinhamento == sat::LinhaExtrato::Alinhamento::Centro ? Qt::AlignHCenter : Qt::AlignLeft;
            p.drawText(QRectF(0, y, largura, h), a | Qt::AlignVCenter, l.texto);
        }
        y += h;
    }
    return p.end();
}

} // namespace

bool ImprimeComprovante(db::Connection& c, TipoMovimento tipo, const Movimento& m, const QString& destino,
                        QString* erro) {
    db::Dataset s(c, QStringLiteral("SELECT IMP_IMPRESSORA, IMP_LARGURA_BOBINA FROM PARAMETROS_SAT"));
    s.open();
    const QString impressora = !destino.isEmpty() ? destino
                               : s.isEmpty()      ? QString()
                                                  : s.asString(QStringLiteral("IMP_IMPRESSORA")).trimmed();
    const int altura = s.isEmpty() || s.asInt(QStringLiteral("IMP_LARGURA_BOBINA")) <= 0
                           ? 300
                           : s.asInt(QStringLiteral("IMP_LARGURA_BOBINA"));
    const sat::LayoutExtrato x = LayoutComprovante(tipo, m, QDateTime::currentDateTime());
    sat::ExtratoOpcoes opcoes;
    opcoes.larguraBobina = altura;
    QString falha;
    std::unique_ptr<sat::ExtratoSAT> extrato = sat::criaExtrato(impressora, opcoes, &falha);
    if (!extrato) {
        if (erro) *erro = falha;
        return false;
    }
    if (auto* escpos = dynamic_cast<sat::ExtratoEscPos*>(extrato.get())) {
        if (escpos->imprimir(x)) return true;
        if (erro) *erro = escpos->errorString();
        return false;
    }
    return imprimeGrafico(x, impressora, altura, erro);
}

} // namespace kpdv::cash
