#include "app/context.hpp"

namespace tamber::app {

ApplicationContext build_application_context(assets::AssetTable table) {
  ApplicationContext ctx;
  ctx.config.product_name = "Tamber Stock";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "studio.bronvale.tamberstock";
  ctx.config.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/icon.ico", "icons/icon.png"};
  ctx.assets = std::make_unique<assets::AssetTable>(table);
  ctx.package.name = "Tamber Stock";
  ctx.package.version_text = "1.0.0";
  return ctx;
}

}  // namespace tamber::app
