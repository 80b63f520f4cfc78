#include "admin/shipping/pallet_label_file.h"

#include "common/label/pallet_label.h"
#include "common/paths.h"
#include "common/printing/label_printer.h"

namespace tarnvik::admin::shipping {

PalletSite site_of(const SiteSettings& settings) {
    PalletSite site;
    site.gs1 = settings.gs1;
    site.public_url = settings.verification.public_url;
    site.label_folder = documents_folder() / "pallets";
    site.make_label = [size = settings.pallet.label_size, dpi = settings.label.dpi](const PalletLabelData& data,
                                                                                   const std::filesystem::path& folder) {
        const label::PalletLabelContent content{data.company_name, data.company_address, data.sscc,
                                                data.gtin,         data.product_name,    data.count,
                                                data.net_grams,    data.batch,           data.best_before,
                                                data.address};
        const label::PalletLabelMade made = label::write_pallet_label_png(content, size, dpi, folder);
        return MadeLabel{made.path, made.text_only};
    };
    return site;
}

std::optional<std::string> print_pallet_label(const LabelSettings& label, const std::filesystem::path& path) {
    if (!label.print) return std::nullopt;
    const auto outcome = printing::send_label_job(printing::print_settings_of(label), path.string());
    switch (outcome.kind) {
        case printing::PrintOutcome::Kind::printed: return std::nullopt;
        case printing::PrintOutcome::Kind::not_ready: return printing::english_sentence(outcome.printer);
        case printing::PrintOutcome::Kind::failed: return outcome.failure;
    }
    return outcome.failure;
}

}  // namespace tarnvik::admin::shipping
