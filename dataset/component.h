// The component tree: `TPersistent` (objects that can copy their published
// state from another of their kind) and `TComponent`, the standard component
// class that sessions, databases, tables, data sources and fields derive from.
//
// Ownership. A component created with an owner is owned by it: the owner
// deletes its owned components (the latest first) when it is destroyed, and a
// component deleted earlier leaves its owner's list by itself. A component
// without owner belongs to whoever created it. Derived classes whose owned
// components refer back to them call DestroyComponents() in their own
// destructor, while their derived part still exists.
//
// Free notification. `A->FreeNotification(B)` asks A to tell B, through
// B->Notification(A, opRemove), when A is destroyed, so B can drop its pointer
// to A (a data source's dataset, a field's lookup dataset). The request is
// mutual and is withdrawn by RemoveFreeNotification. Owners are told of the
// insertion and removal of their components the same way.
//
// Components are used from one thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace dataset {

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Copies the state of `source`; the base raises EConvertError
  // ("Cannot assign a X to a Y.") when the kinds do not match.
  virtual void Assign(const TPersistent& source);
  // Short class name for messages ("TIntegerField").
  virtual const char* ClassName() const { return "TPersistent"; }

 protected:
  [[noreturn]] void AssignError(const TPersistent& source) const;
};

enum TOperation : unsigned char { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const char* ClassName() const override { return "TComponent"; }

  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name);
  TComponent* Owner() const { return FOwner; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const {
    return FComponents.at(static_cast<std::size_t>(index));
  }
  // The owned component named `name` (ASCII case ignored), or nullptr.
  TComponent* FindComponent(const std::string& name) const;

  // Moves `component` into this owner's list (from its previous owner).
  void InsertComponent(TComponent* component);
  // Takes `component` out of this owner's list without deleting it.
  void RemoveComponent(TComponent* component);
  // Deletes every owned component, the latest first.
  void DestroyComponents();

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // True while the destructor runs (owned components see their owner going).
  bool Destroying() const { return FDestroying; }

  // Free-form value for the application (the classic Tag).
  long Tag = 0;

 protected:
  // Called on `this` when `component` is inserted into or removed from this
  // owner, or when a component this one asked about is destroyed.
  virtual void Notification(TComponent* component, TOperation operation);
  void SetDestroying() { FDestroying = true; }

 private:
  std::string FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
};

// The application's error handler for exceptions that must not stop an
// operation (an OnFilterRecord handler that raises). The application installs
// one that shows its error box; the default writes the message to stderr.
using TExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void HandleApplicationException(const std::exception& e);

}  // namespace dataset
