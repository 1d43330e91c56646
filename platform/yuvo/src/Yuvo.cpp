// libYuvo has to be present at load; nothing is imported from it. This one
// exported function gives the library a symbol of its own.
namespace Yuvo {

__attribute__((visibility("default"))) void linkAnchor() {}

} // namespace Yuvo
