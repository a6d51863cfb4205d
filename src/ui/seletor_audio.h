#pragma once
// O seletor de arquivos de áudio (WAV, MP3, AIFF, FLAC, Ogg). Quem o abre já guardou o
// destino em `est.alvoAudio` (um lugar do arranjo, uma voz da bateria, um sampler).
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velmo::oficina {
class Oficina;
}

namespace velmo::ui {

inline constexpr const char* FILTRO_AUDIO =
    "Áudio (*.wav *.mp3 *.aif *.aiff *.flac *.ogg *.oga);;Todos os arquivos (*)";

// O diálogo trocável (testes); o padrão é o QFileDialog, lembrando a última pasta.
using DialogoAudio = std::function<std::optional<std::string>()>;

// Abre o seletor e importa o arquivo escolhido no destino guardado; o mesmo arquivo
// pode ser escolhido de novo. Cancelar não muda nada.
void escolherAudio(QWidget* pai, oficina::Oficina& of, const DialogoAudio& dialogo = {});

}  // namespace velmo::ui
