// The frames of the reel being edited as a Qt list model (one row a frame,
// a small picture of it as its decoration), and the undoable edits on it:
// add, remove, reorder and frames made again with other choices. Thumbnails
// are made when a view asks for them and kept in a cache of bounded size, so
// a reel of thousands of frames opens without making them all.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QStringList>
#include <QUndoCommand>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/ReelDocument.h"

namespace vt {

class FrameListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // The size of a thumbnail (a fifth of the display's sides).
    static constexpr int kThumbWidth = 96;
    static constexpr int kThumbHeight = 54;
    // Bytes of thumbnails kept at most.
    static constexpr int kThumbCacheBytes = 16 << 20;
    // The drag of frames within the list.
    static constexpr const char* kRowsMime = "application/x-vantoreel-frame-rows";

    explicit FrameListModel(QObject* parent = nullptr);

    const ReelDocument& Document() const { return document_; }

    // Replaces every frame (a reel just opened); not an edit.
    void Reset(std::vector<EditorFrame> frames);
    void Insert(size_t row, std::vector<EditorFrame> frames);
    std::vector<EditorFrame> Take(size_t row, size_t count);
    bool Reorder(const std::vector<size_t>& order);
    // The frames were written to reel in this order: they are read from
    // there from now on (see ReelDocument::Rebind).
    bool Rebind(const std::shared_ptr<const ReelStore>& reel) { return document_.Rebind(reel); }
    // Swaps the frame that has frame's id with frame (frame then holds the
    // one that was there); false when no frame has that id.
    bool Swap(EditorFrame& frame);

    // The widened picture of a frame (480 x 272, RGB888), as the display shows it.
    static QImage FrameImage(const std::vector<uint8_t>& bytes);
    // The thumbnail of a frame, made now when not in the cache (null when
    // the frame can no longer be read).
    QImage Thumbnail(size_t row) const;
    qsizetype CachedThumbnails() const { return thumbs_.count(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

  signals:
    // Frames of the list dragged to stand before row `before`.
    void MoveRequested(const std::vector<size_t>& rows, size_t before);
    // Files dropped on the list, to go before row `before`.
    void FilesDropped(const std::vector<std::filesystem::path>& files, size_t before);
    // An edit asks for this row to become the current one.
    void CurrentSuggested(int row);

  public:
    void SuggestCurrent(size_t row) { emit CurrentSuggested(static_cast<int>(row)); }

  private:
    ReelDocument document_;
    mutable QCache<quint64, QImage> thumbs_;
};

// Frames added before row.
class InsertFramesCommand final : public QUndoCommand {
  public:
    InsertFramesCommand(FrameListModel& model, size_t row, std::vector<EditorFrame> frames,
                        const QString& text);
    void redo() override;
    void undo() override;

  private:
    FrameListModel& model_;
    size_t row_;
    size_t count_;
    std::vector<EditorFrame> frames_;  // while not in the reel
};

// Frames taken out of the reel (rows in any order, each once).
class RemoveFramesCommand final : public QUndoCommand {
  public:
    RemoveFramesCommand(FrameListModel& model, std::vector<size_t> rows);
    void redo() override;
    void undo() override;

  private:
    FrameListModel& model_;
    std::vector<size_t> rows_;  // ascending
    std::vector<EditorFrame> removed_;
};

// The frames put in another order (see ReelDocument::Reorder); current is the
// row made current afterwards.
class ReorderFramesCommand final : public QUndoCommand {
  public:
    ReorderFramesCommand(FrameListModel& model, std::vector<size_t> order, size_t current,
                         const QString& text);
    void redo() override;
    void undo() override;

  private:
    FrameListModel& model_;
    std::vector<size_t> order_;
    size_t current_;
};

// Frames made again (other choices): each replaces the frame of its id.
class ReplaceFramesCommand final : public QUndoCommand {
  public:
    ReplaceFramesCommand(FrameListModel& model, std::vector<EditorFrame> frames,
                         const QString& text);
    void redo() override { SwapAll(); }
    void undo() override { SwapAll(); }

  private:
    void SwapAll();
    FrameListModel& model_;
    std::vector<EditorFrame> frames_;
};

}  // namespace vt
