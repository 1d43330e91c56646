#include <Zol/GenericIf>

namespace Zol {

GenericIf::GenericIf() noexcept = default;
GenericIf::~GenericIf() = default;

} // namespace Zol
