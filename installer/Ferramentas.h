#pragma once

// The command lines of the extractor and of the maker's packaging tool, run
// in-process by their main()s and by the tests.

#include <QStringList>
#include <QTextStream>

namespace kpdv::installer {

// Qelnet [-dir=relative] [-over=all] [-path=specify] [-silent] [-nozipextension]
//        [-max=BYTES] -pass=PASSWORD -extr ARCHIVE FOLDER
// Exit code 0 when every entry was extracted; the Extracao codes otherwise.
int Qelnet(const QStringList& argumentos, QTextStream& erro);

// kestro-pack keygen DIR
// kestro-pack build --key SEC --token TOKEN --from VERSION --to VERSION SRC OUTDIR
// kestro-pack verify --key PUB PACKAGE
int KestroPack(const QStringList& argumentos, QTextStream& saida, QTextStream& erro);

} // namespace kpdv::installer
