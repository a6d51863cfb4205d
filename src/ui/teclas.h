#pragma once
// A ponte entre os eventos de tecla do Qt e a tabela de atalhos (oficina/teclado.h), e os
// textos com "⌘" escritos como a plataforma escreve.
#include <QString>

#include "oficina/teclado.h"

class QKeyEvent;
class QWidget;

namespace velmo::ui {

oficina::Tecla teclaDoEvento(const QKeyEvent* e);
// Foco num campo de texto, numa lista ou numa área de texto (deslizadores e caixas de
// marcar não contam).
bool digitandoEm(const QWidget* foco);
// "⌘L" → "Ctrl+L" fora do macOS: todo texto de dica e de aviso passa por aqui.
QString comTeclas(const QString& texto);

}  // namespace velmo::ui
