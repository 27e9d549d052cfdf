#include "ui/WaylandSeat.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace ui {

namespace {

// The few calls of libwayland-client this needs, loaded at run time: the library is on
// every Wayland desktop but is no dependency of the program on an X11 one.
struct Registry;
struct Display;
struct Listener {
  void (*global)(void* data, Registry* registry, uint32_t name, const char* interface, uint32_t version);
  void (*globalRemove)(void* data, Registry* registry, uint32_t name);
};

void OnGlobal(void* data, Registry*, uint32_t, const char* interface, uint32_t) {
  if (interface && std::strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(data) = true;
}
void OnGlobalRemove(void*, Registry*, uint32_t) {}

}  // namespace

std::optional<bool> WaylandCompositorHasSeat() {
  void* lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  using Connect = Display* (*)(const char*);
  using Disconnect = void (*)(Display*);
  using Roundtrip = int (*)(Display*);
  using MarshalConstructor = void* (*)(void*, uint32_t, const void*, ...);
  using AddListener = int (*)(void*, void (**)(void), void*);
  using Destroy = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(lib, "wl_display_connect"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "wl_display_disconnect"));
  auto roundtrip = reinterpret_cast<Roundtrip>(dlsym(lib, "wl_display_roundtrip"));
  auto marshal = reinterpret_cast<MarshalConstructor>(dlsym(lib, "wl_proxy_marshal_constructor"));
  auto addListener = reinterpret_cast<AddListener>(dlsym(lib, "wl_proxy_add_listener"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(lib, "wl_proxy_destroy"));
  const void* registryInterface = dlsym(lib, "wl_registry_interface");
  std::optional<bool> answer;
  if (connect && disconnect && roundtrip && marshal && addListener && destroy && registryInterface) {
    if (Display* display = connect(nullptr)) {
      // wl_display.get_registry is request 1 of the display; the registry then announces
      // every global, the seat among them, before the round trip ends.
      constexpr uint32_t GET_REGISTRY = 1;
      void* registry = marshal(display, GET_REGISTRY, registryInterface, nullptr);
      bool seat = false;
      static const Listener listener{OnGlobal, OnGlobalRemove};
      if (registry &&
          addListener(registry, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), &seat) == 0 &&
          roundtrip(display) >= 0)
        answer = seat;
      if (registry) destroy(registry);
      disconnect(display);
    }
  }
  dlclose(lib);
  return answer;
}

}  // namespace ui
