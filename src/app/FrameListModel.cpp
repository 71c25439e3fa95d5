/*
 * Presents the frames held by document_ as rows of a flat list and makes edits to them undoable.
 * The commands change the reel through the model's methods, which notify Qt views, and all but
 * replacement then suggest a row to make current. Frames taken or swapped out stay in the command
 * until undo or redo puts them back. Commands address rows by number, so they must be undone and
 * redone in stack order. Thumbnails are cached by frame id, not by row, so moving frames keeps
 * them valid. Drops edit nothing here; they are passed on as signals.
 */
#include "app/FrameListModel.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "app/QtUserPort.h"
#include "convert/Conversion.h"
#include "convert/ReelFile.h"

namespace vt {

FrameListModel::FrameListModel(QObject* parent) : QAbstractListModel(parent) {
    thumbs_.setMaxCost(kThumbCacheBytes);
}

void FrameListModel::Reset(std::vector<EditorFrame> frames) {
    beginResetModel();
    document_.Assign(std::move(frames));
    // Without this, a new frame with the id of an old one would be shown with the old picture.
    thumbs_.clear();
    endResetModel();
}

void FrameListModel::Insert(size_t row, std::vector<EditorFrame> frames) {
    // Qt needs a last row not before the first, so an empty insert must stop here. Three frames at
    // row 2 are announced as rows 2 to 4.
    if (frames.empty()) return;
    row = std::min(row, document_.Size());
    beginInsertRows(QModelIndex(), static_cast<int>(row),
                    static_cast<int>(row + frames.size() - 1));
    document_.Insert(row, std::move(frames));
    endInsertRows();
}

std::vector<EditorFrame> FrameListModel::Take(size_t row, size_t count) {
    if (row >= document_.Size() || count == 0) return {};
    // Cannot wrap, since row is below the size here. In a reel of 10 frames, Take(8, 5) removes
    // rows 8 and 9 and returns two frames.
    count = std::min(count, document_.Size() - row);
    beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row + count - 1));
    std::vector<EditorFrame> taken = document_.Take(row, count);
    endRemoveRows();
    return taken;
}

bool FrameListModel::Reorder(const std::vector<size_t>& order) {
    // A reset covers any permutation, but views drop their selection and current row on it, even
    // when the order is refused.
    beginResetModel();
    const bool ok = document_.Reorder(order);
    endResetModel();
    return ok;
}

bool FrameListModel::Swap(EditorFrame& frame) {
    const std::optional<size_t> row = document_.RowOf(frame.id);
    if (!row) return false;
    EditorFrame old = document_.At(*row);
    document_.Replace(*row, std::move(frame));
    frame = std::move(old);
    // The replacement has the same id, so the cached thumbnail would otherwise go on showing the
    // old picture.
    thumbs_.remove(frame.id);
    const QModelIndex at = index(static_cast<int>(*row));
    emit dataChanged(at, at);
    return true;
}

QImage FrameListModel::FrameImage(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> rgb;
    WidenFrame(bytes, rgb);
    if (rgb.size() != size_t{kReelWidth} * kReelHeight * 3) return QImage();
    // QImage only wraps the buffer it is given, and rgb dies on return, so the copy is what gives
    // the result its own pixels.
    return QImage(rgb.data(), kReelWidth, kReelHeight, kReelWidth * 3, QImage::Format_RGB888)
        .copy();
}

QImage FrameListModel::Thumbnail(size_t row) const {
    if (row >= document_.Size()) return QImage();
    const EditorFrame& frame = document_.At(row);
    if (const QImage* cached = thumbs_.object(frame.id)) return *cached;
    const FrameBytes bytes = LoadFrameBytes(frame);
    if (!bytes) return QImage();
    // Keeping the aspect ratio would give 95 x 54 from 480 x 272, so the sides are scaled
    // independently to fill 96 x 54.
    const QImage thumb = FrameImage(*bytes).scaled(kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation);
    // The cost is in bytes, the unit of the limit set in the constructor. The cache owns its copy
    // and may delete it on an insert, so thumb is returned and not the cached object.
    thumbs_.insert(frame.id, new QImage(thumb), static_cast<int>(thumb.sizeInBytes()));
    return thumb;
}

int FrameListModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children; a count under a valid parent would make the list look like a tree.
    return parent.isValid() ? 0 : static_cast<int>(document_.Size());
}

QVariant FrameListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= document_.Size()) {
        return {};
    }
    const auto row = static_cast<size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return QString::number(row + 1);
        case Qt::DecorationRole:
            return Thumbnail(row);
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole: {
            const EditorFrame& frame = document_.At(row);
            QString text = QStringLiteral("Frame %1").arg(row + 1);
            if (frame.source) {
                text += QStringLiteral(": ") + QtUserPort::FromPath(frame.source->picture);
            }
            return text;
        }
        default:
            return {};
    }
}

Qt::ItemFlags FrameListModel::flags(const QModelIndex& index) const {
    // Drops go between frames, never onto one.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList FrameListModel::mimeTypes() const {
    return {QString::fromLatin1(kRowsMime), QStringLiteral("text/uri-list")};
}

// Writes each row as a quint64, the layout dropMimeData reads back; change both together. The
// caller owns the returned object.
QMimeData* FrameListModel::mimeData(const QModelIndexList& indexes) const {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (const QModelIndex& index : indexes) {
        if (index.isValid()) out << quint64(index.row());
    }
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRowsMime), bytes);
    return mime;
}

Qt::DropActions FrameListModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FrameListModel::supportedDragActions() const {
    return Qt::MoveAction;
}

bool FrameListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                     const QModelIndex&) const {
    if (!data) return false;
    if (data->hasFormat(QString::fromLatin1(kRowsMime))) return true;
    if (!data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    // One URL that is not a local file refuses the whole drop.
    return std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

bool FrameListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // A drop on a row goes before that row, and one outside the rows (row < 0) goes to the end:
    // with 5 frames, -1 gives 5. The position counts dragged frames as still in their old places.
    const size_t before = parent.isValid() ? static_cast<size_t>(parent.row())
                          : row < 0        ? document_.Size()
                                           : std::min(static_cast<size_t>(row), document_.Size());
    if (data->hasFormat(QString::fromLatin1(kRowsMime))) {
        QByteArray bytes = data->data(QString::fromLatin1(kRowsMime));
        QDataStream in(&bytes, QIODevice::ReadOnly);
        std::vector<size_t> rows;
        // At most one entry a frame: anything longer is not our drag.
        while (!in.atEnd() && rows.size() < document_.Size()) {
            quint64 r = 0;
            in >> r;
            // One unreadable or out-of-range entry refuses the whole drag before a signal is sent.
            if (in.status() != QDataStream::Ok || r >= document_.Size()) return false;
            rows.push_back(static_cast<size_t>(r));
        }
        // The move is made by the editor as an undoable edit; the view
        // removes nothing itself.
        emit MoveRequested(rows, before);
        return false;
    }
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data->urls()) files.push_back(QtUserPort::ToPath(url.toLocalFile()));
    emit FilesDropped(files, before);
    return true;
}

// Clamps row as Insert does, so that undo takes from where the frames really went: row 9 in a reel
// of 4 becomes 4. count_ is declared before frames_ and so is read before the frames are moved
// away.
InsertFramesCommand::InsertFramesCommand(FrameListModel& model, size_t row,
                                         std::vector<EditorFrame> frames, const QString& text)
    : QUndoCommand(text),
      model_(model),
      row_(std::min(row, model.Document().Size())),
      count_(frames.size()),
      frames_(std::move(frames)) {}

void InsertFramesCommand::redo() {
    model_.Insert(row_, std::move(frames_));
    frames_.clear();
    model_.SuggestCurrent(row_);
}

void InsertFramesCommand::undo() {
    frames_ = model_.Take(row_, count_);
    // Suggests the frame that moved up into row_, or the last one if the tail was removed. For an
    // empty reel, Size() - 1 would wrap around.
    if (model_.Document().Size() > 0) {
        model_.SuggestCurrent(std::min(row_, model_.Document().Size() - 1));
    }
}

RemoveFramesCommand::RemoveFramesCommand(FrameListModel& model, std::vector<size_t> rows)
    : model_(model), rows_(std::move(rows)) {
    // Both loops below rely on ascending rows without repeats; a repeated row would take out a
    // neighbouring frame as well.
    std::sort(rows_.begin(), rows_.end());
    rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
    setText(rows_.size() == 1 ? QStringLiteral("Remove frame")
                              : QStringLiteral("Remove %1 frames").arg(rows_.size()));
}

void RemoveFramesCommand::redo() {
    removed_.clear();
    // From the last, so that the rows before stay where they are.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        std::vector<EditorFrame> taken = model_.Take(*it, 1);
        if (!taken.empty()) removed_.push_back(std::move(taken.front()));
    }
    // Frames were collected from the last row down; reversed, removed_[i] belongs to rows_[i].
    // Rows past the end yield nothing, but being the highest they only leave removed_ shorter.
    std::reverse(removed_.begin(), removed_.end());
    const size_t size = model_.Document().Size();
    if (size > 0 && !rows_.empty()) model_.SuggestCurrent(std::min(rows_.front(), size - 1));
}

// Inserts in ascending order, so each row number is right again when its turn comes. After
// removing rows 1 and 3 of A B C D, B goes back to 1 and then D to 3.
void RemoveFramesCommand::undo() {
    for (size_t i = 0; i < rows_.size() && i < removed_.size(); ++i) {
        std::vector<EditorFrame> one;
        one.push_back(std::move(removed_[i]));
        model_.Insert(rows_[i], std::move(one));
    }
    removed_.clear();
    if (!rows_.empty()) model_.SuggestCurrent(rows_.front());
}

ReorderFramesCommand::ReorderFramesCommand(FrameListModel& model, std::vector<size_t> order,
                                           size_t current, const QString& text)
    : QUndoCommand(text), model_(model), order_(std::move(order)), current_(current) {}

void ReorderFramesCommand::redo() {
    if (model_.Reorder(order_)) model_.SuggestCurrent(current_);
}

void ReorderFramesCommand::undo() {
    // order_[i] is taken as the former row of the frame now at row i. With order 2, 0, 1 and
    // current_ 0, undo suggests row 2, following the same frame back.
    if (model_.Reorder(InverseOrder(order_)) && current_ < order_.size()) {
        model_.SuggestCurrent(order_[current_]);
    }
}

ReplaceFramesCommand::ReplaceFramesCommand(FrameListModel& model, std::vector<EditorFrame> frames,
                                           const QString& text)
    : QUndoCommand(text), model_(model), frames_(std::move(frames)) {}

// Each Swap leaves the displaced frame in frames_, so a second pass restores the first state,
// provided no id occurs twice. Ids no longer in the reel are skipped.
void ReplaceFramesCommand::SwapAll() {
    for (EditorFrame& frame : frames_) model_.Swap(frame);
}

}  // namespace vt
