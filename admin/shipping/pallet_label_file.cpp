/*
 * Builds the PalletSite that closing and reprinting a pallet rely on. It copies the GS1 settings
 * and the public verification URL, and places labels in a pallets folder under the documents
 * folder. It also supplies a make_label callback that draws the PNG.
 */
#include "admin/shipping/pallet_label_file.h"

#include "common/label/pallet_label.h"
#include "common/paths.h"

namespace tarnvik::admin::shipping {

PalletSite site_of(const SiteSettings& settings) {
    PalletSite site;
    site.gs1 = settings.gs1;
    site.public_url = settings.verification.public_url;
    site.label_folder = documents_folder() / "pallets";
    // The lambda captures the label size and dpi by value, so it stays usable after settings is
    // gone. It copies PalletLabelData field by field into the label content and hands back only
    // the written path and the text_only flag.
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

}  // namespace tarnvik::admin::shipping
