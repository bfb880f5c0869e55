/*
 * Keeps the component ownership tree and the mutual free-notification lists. A component's
 * destructor first tells each peer in FFreeNotifies, then deletes its owned components, and then
 * leaves its owner's list. Each free-notification request is recorded on both sides, so either
 * destruction reaches the other. The application exception handler is one function-local static
 * that every caller shares.
 */
#include "dataset/component.h"

#include <algorithm>
#include <cstdio>

#include "base/database_error.h"
#include "dataset/text_utils.h"

namespace dataset {

// The base always throws; kinds that can copy override Assign.
void TPersistent::Assign(const TPersistent& source) {
  AssignError(source);
}

void TPersistent::AssignError(const TPersistent& source) const {
  throw EConvertError(Format("Cannot assign a %s to a %s.", {source.ClassName(), ClassName()}));
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Set first, so owned components and notified peers see Destroying() as true.
  FDestroying = true;
  // Tell everyone who asked; they drop their pointers to this component.
  while (!FFreeNotifies.empty()) {
    // Both lists are updated before Notification runs, so a handler that calls
    // RemoveFreeNotification finds nothing left and the loop still ends.
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  for (TComponent* c : FComponents)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  // Re-inserting into the current owner does nothing and sends no second opInsert.
  if (component->FOwner == this) return;
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it == FComponents.end()) return;
  FComponents.erase(it);
  component->FOwner = nullptr;
  // An owner that is being destroyed is not notified.
  if (!FDestroying) Notification(component, opRemove);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // FOwner is cleared before the delete, so the child's destructor does not call RemoveComponent
    // on this list.
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    c->FOwner = nullptr;
    delete c;
  }
}

void TComponent::FreeNotification(TComponent* component) {
  // Null and self are ignored, and the finds keep each side free of duplicates.
  if (!component || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  auto& back = component->FFreeNotifies;
  if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component),
                      FFreeNotifies.end());
  auto& back = component->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

namespace {
TExceptionHandler& Handler() {
  static TExceptionHandler handler;
  return handler;
}
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  Handler() = std::move(handler);
}

void HandleApplicationException(const std::exception& e) {
  // An empty handler falls back to stderr.
  if (Handler()) {
    Handler()(e);
    return;
  }
  std::fprintf(stderr, "%s\n", e.what());
}

}  // namespace dataset
