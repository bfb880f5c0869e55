// Data sources and data links: how data-aware controls follow a dataset.
//
// A `TDataSource` connects one dataset to any number of `TDataLink`s; the
// dataset sends its notifications (DataEvent) to its sources, each source
// passes them to its links. A link sees a window of BufferCount() records of
// the dataset's buffer window (a grid: as many as it shows; a single-record
// control: 1) through its own first-record offset, so ActiveRecord() is the row
// of the current record inside the link's window. The overridable reactions
// (ActiveChanged, DataSetChanged, DataSetScrolled, RecordChanged,
// EditingChanged, UpdateData, LayoutChanged, CheckBrowseMode) are what Qt
// adapters (grid model, navigator) implement, thinly.
//
// Ownership. A source is a component; it registers with its dataset and asks
// for a free notification, so either may be destroyed first. A link is owned
// by its control; it detaches from its source when destroyed. Used from the
// dataset's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/component.h"
#include "dataset/db_types.h"

namespace dataset {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;
  const char* ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return FDataSet; }
  // Connects to `dataset` (nullptr disconnects). Links see the change as an
  // activation change.
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  // Controls starting to edit put the dataset into edit state by themselves.
  bool AutoEdit = true;
  // The dataset's state as the links see it: dsInactive while disabled,
  // without dataset or while the dataset opens.
  TDataSetState State() const { return FState; }
  // Puts the dataset into edit state when AutoEdit and it is browsing.
  void Edit();
  // True when this source or its dataset's masters lead to `dataset`.
  bool IsLinkedTo(TDataSet* dataset) const;

  // Called for data changes (field: the changed field, or null for record,
  // scroll and whole-dataset changes), state changes and UpdateRecord.
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&)> OnUpdateData;

  int LinkCount() const { return static_cast<int>(FDataLinks.size()); }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  // Attaches to `source` (nullptr detaches).
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // True while the source's dataset is open and the source enabled.
  bool Active() const { return FActive; }
  // True while Active and the dataset is in edit, insert or key-edit state
  // and the link is not read-only.
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool read_only);

  // Records this link wants in the dataset's window (at least 1).
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int count);
  // Row of the current record in the link's window.
  int ActiveRecord() const;
  // Moves the current record to row `row` of the link's window.
  void SetActiveRecord(int row);
  // Records of the dataset's window the link's window holds.
  int RecordCount() const;
  // The first record of the link's window in the dataset's window.
  int FirstRecord() const { return FFirstRecord; }

  // Puts the dataset into edit state (through the source's AutoEdit) when
  // allowed; returns Editing().
  bool Edit();
  // Stores the control's pending value (UpdateData) unless already doing so.
  void UpdateRecord();
  int MoveBy(int distance);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The records of the link's window moved by `distance` (positive: towards
  // the end of the data).
  virtual void DataSetScrolled(int distance) {
    (void)distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field) { (void)field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateActive();
  void UpdateEditing();
  void ClampRange();
  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
  int FBufferCount = 1;
  int FFirstRecord = 0;
};

}  // namespace dataset
