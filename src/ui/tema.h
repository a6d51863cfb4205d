#pragma once
// O tema escuro: cores e a folha de estilo da janela.
#include <QColor>
#include <QString>

namespace velmo::ui::cor {
inline const QColor fundo{"#060709"};
inline const QColor painel{"#16191d"};
inline const QColor painel2{"#0e1013"};
inline const QColor linha{"#262a30"};
inline const QColor texto{"#e8ecf0"};
inline const QColor apagado{"#7d8792"};
inline const QColor azul{"#2f6bff"};
inline const QColor verde{"#38e07b"};
inline const QColor ambar{"#ffb020"};
inline const QColor vermelho{"#ff3b3b"};
}  // namespace velmo::ui::cor

namespace velmo::ui {
QString folhaDeEstilo();
// Reaplica o estilo depois de trocar uma propriedade usada em seletores ([ligado="true"]).
}  // namespace velmo::ui

class QWidget;
namespace velmo::ui {
void marcar(QWidget* w, const char* propriedade, bool valor);
}
