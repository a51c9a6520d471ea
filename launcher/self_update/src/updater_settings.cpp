#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

const UpdaterSettings& builtin_updater_settings() {
  // The key's secret half was made for this purpose only and kept nowhere: a release signed
  // with it cannot be made again, so this key has to be replaced before the first real release.
  static const UpdaterSettings settings{
      {
          "https://cdn.tarvo.example/tarvo-launcher/updates/{{target}}/latest.json",
          "https://files.tarvo.example/tarvo-launcher/updates/{{target}}/latest.json",
      },
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUE4NzBCNEZDNkQzRDRDOQpSV1RKMU5QR1R3dUhXdURo"
      "Q0pYb090TEZuQU81OXhKcGVONWpyUm5vWDBscm1xNEhmNndMU2UwMgo=",
      {},
  };
  return settings;
}

}  // namespace tarvo::launcher
