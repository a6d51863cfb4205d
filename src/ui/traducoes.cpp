#include "ui/traducoes.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velmo::ui {

bool carregarTraducoesDoQt(QCoreApplication& app) {
  auto* t = new QTranslator(&app);
  // A interface é em português do Brasil em qualquer máquina, não na língua do sistema.
  if (!t->load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  return app.installTranslator(t);
}

}  // namespace velmo::ui
