// Small counted objects for the framework's own tests.
#pragma once

#include <Zol/Entity>
#include <Zol/ListRaw>
#include <Zol/StreamAdapter>

#include <functional>
#include <string>
#include <vector>

namespace zoltest {

// Records its destruction and lets a test act inside zeroReferencesIs().
class Probe : public Zol::Entity {
 public:
  explicit Probe(int* destroyed, Zol::Name name = "probe")
      : Zol::Entity(std::move(name)), destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  void zeroReferencesIs(bool) override {
    ++zeroCalls;
    if (onZero) onZero(this);
  }
  int zeroCalls = 0;
  std::function<void(Probe*)> onZero;

 private:
  int* destroyed_;
};

class Watched;

// A reactor bound the way the entity library binds its reactors: registered
// reactors with a notifier stand on the notifier's list.
class Reactor : public Zol::Entity::NotifieeConst {
 public:
  explicit Reactor(std::vector<std::string>* log, std::string tag)
      : log_(log), tag_(std::move(tag)) {}
  ~Reactor() override;
  void notifierIs(Zol::Ptr<Zol::PtrInterface const> const& n) override;
  void isRegisteredNotifieeIs(bool r) const override;
  void onChange() { log_->push_back(tag_); }

 private:
  template <class>
  friend struct Zol::ListRawLink;
  Watched* watched() const;
  std::vector<std::string>* log_;
  std::string tag_;
  Reactor* zolLrNext = nullptr;
};

class Watched : public Zol::Entity {
 public:
  Watched() : Zol::Entity("watched") {}
  Zol::ListRaw<Reactor> reactors;
};

inline Watched* Reactor::watched() const {
  return const_cast<Watched*>(dynamic_cast<Watched const*>(notifier()));
}
inline void Reactor::notifierIs(Zol::Ptr<Zol::PtrInterface const> const& n) {
  Watched* old = watched();
  if (n.ptr() == old) return;
  if (isRegisteredNotifiee() && old) old->reactors.unlinkReactor(this);
  Zol::Entity::NotifieeConst::notifierIs(n);
  if (isRegisteredNotifiee() && watched()) watched()->reactors.linkReactor(this);
}
inline void Reactor::isRegisteredNotifieeIs(bool r) const {
  if (r == isRegisteredNotifiee()) return;
  Zol::Entity::NotifieeConst::isRegisteredNotifieeIs(r);
  auto* self = const_cast<Reactor*>(this);
  if (Watched* w = watched()) {
    if (r)
      w->reactors.linkReactor(self);
    else
      w->reactors.unlinkReactor(self);
  }
}
inline Reactor::~Reactor() {
  if (watched() && isRegisteredNotifiee() && !zolMarkedForDeletion())
    watched()->reactors.unlinkReactor(this);
}

// A stream adapter stand-in: reactors whose zolReactor() is one go to the head.
class FakeStreamAdapter : public Zol::Entity::ZolNboAttrLogSa {
 public:
  FakeStreamAdapter() : ZolNboAttrLogSa(Zol_BitSet(), 0, nullptr, nullptr) {}
};

class AdapterReactor : public Reactor {
 public:
  using Reactor::Reactor;
  Zol::Ptr<Zol::PtrInterface::NotifieeConst const> zolReactor() const override {
    return adapter_;
  }

 private:
  Zol::Ptr<FakeStreamAdapter> adapter_ = Zol::makePtr<FakeStreamAdapter>();
};

} // namespace zoltest
