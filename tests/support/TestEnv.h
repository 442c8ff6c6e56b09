#pragma once

#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>

namespace kpdv::test {

// The station every test runs on: São Paulo time, Brazilian locale, no display.
// Set here rather than only by ctest so a test binary run by hand behaves alike.
inline void fixaAmbiente() {
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    setenv("LANG", "pt_BR.UTF-8", 1);
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    std::setlocale(LC_ALL, "pt_BR.UTF-8");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KPDV_SOURCE_DIR", KPDV_SOURCE_DIR, 0);
    setenv("KPDV_BINARY_DIR", KPDV_BINARY_DIR, 0);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
#ifdef KPDV_SATEMU_RESIDENTE
    // The SAT emulator stays loaded for the process's life: the one-time
    // allocations of what it links then keep a module LeakSanitizer can name,
    // however often the code under test loads and unloads it.
    struct stat st {};
    if (::stat(KPDV_SATEMU_RESIDENTE, &st) == 0)
        ::dlopen(KPDV_SATEMU_RESIDENTE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
}

} // namespace kpdv::test
