/*
 * Holds the station's interface texts in Portuguese, English and Spanish, and looks them up by
 * language code and key. Each of the three language entries defines the same 23 keys, so the
 * language code alone decides which wording appears. Lookups go through ui::text_of, and
 * record_headings builds the record table's column titles from the same table.
 */
#include "station/lang_data.h"

namespace tarnvik::station {

// Keys are plain strings shared by all languages, so a new key has to go into all three entries to
// keep them aligned. Texts containing %1 are completed with QString::arg where they are used, so
// record_not_found expects the record number there. startup_no_database ends with a colon and a
// space so that an error text can follow it.
const ui::LangTable LANG_DATA = {
    {"pt",
     {
         {"weighing_batch_title", QStringLiteral("Sistema de Pesagem e Gerenciamento de Lotes Oxmarel System")},
         {"token_online", QStringLiteral("Token online:")},
         {"batch", QStringLiteral("Lote")},
         {"amount", QStringLiteral("Quantidade")},
         {"weight", QStringLiteral("Peso")},
         {"send", QStringLiteral("Enviar")},
         {"refresh", QStringLiteral("Atualizar")},
         {"delete", QStringLiteral("Apagar")},
         {"search", QStringLiteral("Pesquisar")},
         {"col_id", QStringLiteral("id")},
         {"col_user", QStringLiteral("Usuário")},
         {"col_batch", QStringLiteral("Lote")},
         {"col_weight", QStringLiteral("Peso")},
         {"col_amount", QStringLiteral("Quantidade")},
         {"filter_title", QStringLiteral("Filtro")},
         {"filter_format", QStringLiteral("Filtro (AAAA-MM-DD):")},
         {"filter", QStringLiteral("Filtrar")},
         {"calculate", QStringLiteral("Calcular")},
         {"result", QStringLiteral("Resultado")},
         {"delete_message", QStringLiteral("Digite o númuero do ID para apagar:")},
         {"delete_ask", QStringLiteral("Tem certeza que deseja apagar?")},
         {"record_not_found", QStringLiteral("O registro %1 não foi encontrado.")},
         {"startup_no_database", QStringLiteral("Não foi possível conectar ao banco de dados: ")},
     }},
    {"en",
     {
         {"weighing_batch_title", QStringLiteral("Weighing and Batch Management Oxmarel System")},
         {"token_online", QStringLiteral("Token online:")},
         {"batch", QStringLiteral("Batch")},
         {"amount", QStringLiteral("Amount")},
         {"weight", QStringLiteral("Weight")},
         {"send", QStringLiteral("Send")},
         {"refresh", QStringLiteral("Refresh")},
         {"delete", QStringLiteral("Delete")},
         {"search", QStringLiteral("Search")},
         {"col_id", QStringLiteral("id")},
         {"col_user", QStringLiteral("User")},
         {"col_batch", QStringLiteral("Batch")},
         {"col_weight", QStringLiteral("Weight")},
         {"col_amount", QStringLiteral("Amount")},
         {"filter_title", QStringLiteral("Filter")},
         {"filter_format", QStringLiteral("Filter (YYYY-MM-DD):")},
         {"filter", QStringLiteral("Filter")},
         {"calculate", QStringLiteral("Calculate")},
         {"result", QStringLiteral("Result")},
         {"delete_message", QStringLiteral("Type the ID numer to delete:")},
         {"delete_ask", QStringLiteral("Are you sure you want to delete?")},
         {"record_not_found", QStringLiteral("Record %1 was not found.")},
         {"startup_no_database", QStringLiteral("Cannot connect to the database: ")},
     }},
    {"es",
     {
         {"weighing_batch_title", QStringLiteral("Sistema de Pesaje y Gestión de Lotes Oxmarel System")},
         {"token_online", QStringLiteral("Token en línea:")},
         {"batch", QStringLiteral("Lote")},
         {"amount", QStringLiteral("Cantidad")},
         {"weight", QStringLiteral("Peso")},
         {"send", QStringLiteral("Enviar")},
         {"refresh", QStringLiteral("Actualizar")},
         {"delete", QStringLiteral("Eliminar")},
         {"search", QStringLiteral("Buscar")},
         {"col_id", QStringLiteral("id")},
         {"col_user", QStringLiteral("Usuario")},
         {"col_batch", QStringLiteral("Lote")},
         {"col_weight", QStringLiteral("Peso")},
         {"col_amount", QStringLiteral("Cantidad")},
         {"filter_title", QStringLiteral("Filtro")},
         {"filter_format", QStringLiteral("Filtro (AAAA-MM-DD):")},
         {"filter", QStringLiteral("Filtrar")},
         {"calculate", QStringLiteral("Calcular")},
         {"result", QStringLiteral("Resultado")},
         {"delete_message", QStringLiteral("Ingrese el número de ID que desea eliminar:")},
         {"delete_ask", QStringLiteral("¿Estás seguro de que deseas eliminar esto?")},
         {"record_not_found", QStringLiteral("No se encontró el registro %1.")},
         {"startup_no_database", QStringLiteral("No se puede conectar a la base de datos: ")},
     }},
};

// Fixes the table to LANG_DATA. What comes back for an unknown language or key is decided by
// ui::text_of.
QString tr_text(const std::string& language, const std::string& key) {
    return ui::text_of(LANG_DATA, language, key);
}

// Returns six headings in the table's column order: id, user, batch, weight, amount and date. The
// first five follow the language; the sixth is a literal. MainScreen builds its tree from this
// list, and the waiting rows it adds fill these same six columns.
QStringList record_headings(const std::string& language) {
    return {tr_text(language, "col_id"),     tr_text(language, "col_user"),
            tr_text(language, "col_batch"),  tr_text(language, "col_weight"),
            tr_text(language, "col_amount"), QStringLiteral("Date")};
}

}  // namespace tarnvik::station
