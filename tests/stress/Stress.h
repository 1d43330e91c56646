// The randomised stress over a whole tree: the operations it knows, which of
// them run, and the knobs a developer turns from the environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvstress {

// Every operation of the stress, in one list: its name (what the environment and
// the trace use) and its weight in the random choice.
#define QVSTRESS_OPS(X)                                                                            \
  /* on an entity picked at random */                                                              \
  X(setValue, 4)        /* a plain or constructor-setter attribute, by its interface */            \
  X(setRef, 3)          /* a counted reference to another live entity, or null */                  \
  X(setOwner, 2)        /* an owner back-pointer to another owner, or null */                      \
  X(memberIs, 6)        /* find-or-create a member of one of its collections */                    \
  X(memberNew, 3)       /* a new member, stored */                                                 \
  X(memberDel, 3)       /* delete a member by key */                                               \
  X(memberDelAt, 2)     /* delete at an iterator */                                                \
  X(memberDelAtGone, 2) /* delete at an iterator whose member left already */                      \
  X(memberDelAll, 1)    /* delete every member */                                                  \
  X(memberNotify, 1)    /* announce a member again */                                              \
  X(containedIs, 1)     /* find-or-create a contained entity of a Status */                        \
  X(containedNew, 1)    /* a new contained entity, never stored */                                 \
  X(containedDel, 1)    /* delete a contained entity */                                            \
  X(nondestructing, 1)  /* non-destructing around a nested operation */                            \
  X(describe, 2)        /* its full name and attribute names */                                    \
  X(hold, 2)            /* keep a counted reference */                                             \
  X(letGo, 2)           /* drop every reference the stress keeps to it */                          \
  X(makeReactor, 4)     /* a strong reactor of a class it has: registered or not, active or not */ \
  X(makeWeakReactor, 2) /* the same, weak */                                                       \
  X(makeInterface, 2)   /* a generic interface with an observer */                                 \
  X(attachAdapter, 3)   /* a stream adapter on a connection, weak or counted; maybe its id */     \
  X(lookupAdapter, 2)   /* its adapter by output, by none, for a message channel; its entity id */ \
  X(detachAdapter, 1)   /* take its adapter for a connection out of the demultiplexer */           \
  X(attachChild, 2)     /* a child of it through its adapter's creator, maybe refused */           \
  X(attachChildByType, 2) /* it as a child through a type object's childAttrLogIs */              \
  X(detachChild, 1)     /* a child of it through its adapter's detacher */                         \
  /* on what the stress holds */                                                                   \
  X(newDetached, 2)     /* a new entity of any type, in no collection */                           \
  X(newRoot, 2)         /* a new Status root */                                                    \
  X(dropRoot, 1)        /* let the Status root go */                                               \
  X(dropHeld, 2)        /* let a held entity go */                                                 \
  X(reactorRepoint, 2)  /* another notifier, of any class, or none */                              \
  X(reactorRegister, 2) /* flip isRegisteredNotifiee */                                            \
  X(reactorWeak, 2)     /* flip isWeakReference */                                                 \
  X(reactorActive, 1)   /* flip notification activity */                                           \
  X(reactorName, 1)     /* ask its name */                                                         \
  X(reactorNondestructing, 1) /* non-destructing around a nested operation */                      \
  X(dropReactor, 2)     /* let a reactor go */                                                     \
  X(interfaceRepoint, 1) /* another entity, of any class, or none */                               \
  X(interfaceActive, 1) /* flip activity */                                                        \
  X(interfaceRead, 2)   /* read an attribute */                                                    \
  X(interfaceWrite, 2)  /* write a value attribute */                                              \
  X(dropInterface, 1)   /* let an interface go */                                                  \
  X(iterOpen, 2)        /* open an iterator over a collection attribute */                         \
  X(iterAdvance, 3)     /* advance an iterator */                                                  \
  X(iterRead, 2)        /* its member and key */                                                   \
  X(iterClone, 1)       /* clone an iterator */                                                    \
  X(iterForeign, 1)     /* hand an iterator to another interface */                                \
  X(dropIter, 1)        /* let an iterator go */                                                   \
  X(defer, 1)           /* hold events back, or deliver at once again */                           \
  X(flush, 1)           /* deliver what is held back */                                            \
  /* on the stream adapters, flow-outs and connections the stress holds */                         \
  X(adapterInit, 2)     /* assign its entity id (zolOnInit), or bind it to another or none */      \
  X(adapterActive, 1)   /* flip notification activity */                                           \
  X(adapterZombie, 1)   /* mark or unmark it a zombie */                                           \
  X(adapterRepoint, 1)  /* another entity, of any class (none unless its own), or none */          \
  X(adapterSyncMode, 1) /* flip applyingInput, then a sync mode */                                 \
  X(adapterChannel, 1)  /* its message-channel entry or unified id, a reverse log's flag */        \
  X(adapterTrace, 1)    /* its call trace on or off, or a traced line that raises */               \
  X(adapterChild, 2)    /* a child of its entity through its creator, maybe refused */             \
  X(adapterChildDel, 1) /* a child of its entity through its detacher */                           \
  X(adapterRemount, 1)  /* doRemountSelf on another output, the same one, or none */               \
  X(dropAdapter, 2)     /* let an adapter go */                                                    \
  X(flowOutMake, 1)     /* createFlowOut through a demultiplexer, or flowOutIs held alone */       \
  X(flowOutState, 1)    /* resume positions saved at an attribute, then freeResyncState */         \
  X(dropFlowOut, 1)     /* let a held flow-out go */                                               \
  X(demuxState, 1)      /* the demultiplexer state that gates the sync-mode transactions */        \
  X(demuxLookup, 1)     /* an adapter's id in a demultiplexer: entry, entity, reference, taken */  \
  X(demuxWalk, 1)       /* walk every demultiplexer, running operations on the way */              \
  X(closeConnection, 1) /* Endpoint::close, a new connection in its place */                       \
  /* switches of the operations above, never chosen themselves */                                  \
  X(intoDyingOwner, 0)  /* add children to an owner being destroyed */                             \
  X(weakOffList, 0)     /* weak reactors that stand on no reactor list */                          \
  X(throwingExceptionHandler, 0) /* onNotificationException throws too */                          \
  X(unheldOwner, 0)     /* member operations on an owner only the pools hold */

enum class Op : std::uint8_t {
#define QVSTRESS_ENUM(name, weight) name,
  QVSTRESS_OPS(QVSTRESS_ENUM)
#undef QVSTRESS_ENUM
      count
};
// The operations up to this one act on an entity picked at random.
inline constexpr Op lastEntityOp = Op::detachChild;

inline constexpr char const* opNames[] = {
#define QVSTRESS_NAME(name, weight) #name,
    QVSTRESS_OPS(QVSTRESS_NAME)
#undef QVSTRESS_NAME
};

inline constexpr int opWeights[] = {
#define QVSTRESS_WEIGHT(name, weight) weight,
    QVSTRESS_OPS(QVSTRESS_WEIGHT)
#undef QVSTRESS_WEIGHT
};

// The knobs, read from the environment once:
//   QUORVANE_STRESS_SEEDS  comma-separated seeds (default: the fixed list)
//   QUORVANE_STRESS_STEPS  top-level operations per seed
//   QUORVANE_STRESS_OPS    comma-separated operation names: "-name" turns one off,
//                          a list of plain names runs only those (switches too)
//   QUORVANE_STRESS_TRACE  1: print every operation as it runs, nested by depth
struct Config {
  std::vector<std::uint32_t> seeds;
  int steps;
  bool enabled[static_cast<int>(Op::count)];
  bool trace;
  static Config const& get();
};

} // namespace qvstress
