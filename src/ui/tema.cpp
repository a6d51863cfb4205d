#include "ui/tema.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace velmo::ui {

QString folhaDeEstilo() {
  return QStringLiteral(R"(
QWidget { background: #060709; color: #e8ecf0; font-size: 13px; }
QToolTip { background: #16191d; color: #e8ecf0; border: 1px solid #262a30; padding: 4px; }
#barra { background: #16191d; border-bottom: 1px solid #262a30; }
#painel { background: #16191d; border-top: 1px solid #262a30; }
#rolo { background: #0e1013; }
#barra QWidget, #painel QWidget { background: transparent; }
#marca { font-weight: 700; font-size: 15px; }
#barra #selo { background: #2f6bff; color: white; border-radius: 6px; padding: 0 5px; font-size: 10px; font-weight: 700; }
#legenda { color: #7d8792; font-size: 10px; }
#camelot { font-size: 11px; font-weight: 600; }
#pos { font-family: monospace; font-size: 15px; font-weight: 700; color: #e8ecf0; min-width: 64px; }
QLineEdit, QComboBox, #barra QLineEdit, #barra QComboBox { background: #0e1013; border: 1px solid #262a30; border-radius: 5px; padding: 3px 6px; }
QLineEdit:focus, QComboBox:focus, #barra QLineEdit:focus, #barra QComboBox:focus { border-color: #2f6bff; }
QComboBox QAbstractItemView, #barra QComboBox QAbstractItemView, #painel QComboBox QAbstractItemView {
  background: #16191d; color: #e8ecf0; border: 1px solid #262a30; outline: 0;
  selection-background-color: #2f6bff; selection-color: white; }
QPushButton, #barra QPushButton { background: #0e1013; border: 1px solid #262a30; border-radius: 5px; padding: 4px 9px; }
#barra QPushButton { padding: 4px 6px; }
QPushButton:hover, #barra QPushButton:hover { border-color: #7d8792; }
QPushButton:disabled, #barra QPushButton:disabled { color: #4a525b; border-color: #1b1e22; }
#barra QPushButton[ligado="true"] { background: #ffb020; color: #060709; border-color: #ffb020; }
#barra QPushButton[gravando="true"] { background: #ff3b3b; color: white; border-color: #ff3b3b; }
#barra QPushButton#bt-ctrl[aprendendo="true"] { background: #b07cff; color: #060709; border-color: #b07cff; }
QSlider[aprendivel="true"], QPushButton[aprendivel="true"] { border: 1px dashed #b07cff; }
QSlider[alvoMidi="true"], QPushButton[alvoMidi="true"] { border: 2px solid #b07cff; }
#barra QPushButton[tocando="true"] { background: #38e07b; color: #060709; border-color: #38e07b; }
QPushButton[primario="true"], #barra QPushButton[primario="true"] { background: #2f6bff; color: white; border-color: #2f6bff; font-weight: 600; }
#barra QPushButton[primario="true"]:disabled { background: #1a2a55; color: #7d8792; }
#abas QPushButton { background: transparent; border: none; border-bottom: 2px solid transparent; border-radius: 0; padding: 6px 12px; color: #7d8792; }
#abas QPushButton[ativa="true"] { color: #e8ecf0; border-bottom-color: #2f6bff; }
#dica { color: #7d8792; font-size: 11px; }
#vazio { color: #7d8792; font-size: 14px; }
#aviso { background: #16191d; color: #e8ecf0; border: 1px solid #262a30; border-radius: 8px; padding: 9px 14px; }
#relatorio { background: #16191d; }
#relatorio QLabel { background: transparent; }
QProgressBar { background: #0e1013; border: 1px solid #262a30; border-radius: 4px; text-align: center; height: 14px; }
QProgressBar::chunk { background: #2f6bff; border-radius: 3px; }
)");
}

void marcar(QWidget* w, const char* propriedade, bool valor) {
  if (w->property(propriedade).toBool() == valor && w->property(propriedade).isValid()) return;
  w->setProperty(propriedade, valor);
  w->style()->unpolish(w);
  w->style()->polish(w);
  w->update();
}

}  // namespace velmo::ui
