#include "state/app_state.hpp"

namespace orvane {

namespace {
// The shape managed_state expects of a state store.
struct AppStateView {
    const shell::App& app;
    template <class T>
    T* try_get() const {
        return app.state<T>().get();
    }
};
}  // namespace

Shared& managed_state(const shell::App& app) {
    AppStateView view{app};
    return managed_state(view);
}

}  // namespace orvane
