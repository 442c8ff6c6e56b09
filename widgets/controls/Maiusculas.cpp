#include "widgets/controls/Maiusculas.h"

#include <QLineEdit>

namespace kpdv::widgets {

void ForcaMaiusculas(QLineEdit* campo) {
    QObject::connect(campo, &QLineEdit::textEdited, campo, [campo](const QString& texto) {
        const QString upper = texto.toUpper();
        if (upper == texto) return;
        const int pos = campo->cursorPosition();
        campo->setText(upper);
        campo->setCursorPosition(qMin(pos, int(upper.size())));
    });
}

} // namespace kpdv::widgets
