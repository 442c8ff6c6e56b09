#include "fiscal/MenuNFCe.h"

#include "data/DataMod.h"
#include "fiscal/AvisosNFCe.h"
#include "shell/ExtensoesMenu.h"

#include <QDateTime>

namespace kpdv::fiscal {

void RegistraAvisosNFCe() {
    shell::Extensoes().avisos = [] {
        QList<shell::AvisoMenu> avisos;
        if (!data::dmVDA) return avisos;
        for (const AvisoNFCe& a : LeAvisosNFCe(*data::dmVDA->adoconnVendas, QDateTime::currentDateTime()))
            avisos.append({a.texto, a.alerta});
        return avisos;
    };
}

} // namespace kpdv::fiscal
