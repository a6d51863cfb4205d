#pragma once
// As traduções do próprio Qt (diálogos de abrir e salvar, menus de contexto dos campos)
// em português do Brasil.
class QCoreApplication;

namespace velmo::ui {

// Instala na aplicação; falso quando os arquivos de tradução do Qt não estão instalados
// (os diálogos então ficam em inglês, o resto do programa segue igual).
bool carregarTraducoesDoQt(QCoreApplication& app);

}  // namespace velmo::ui
