#pragma once
// The Qt widgets behind a form (private to src/platform).
#include <QImage>
#include <QWidget>

class QScrollArea;
class TForm;

class ClientWidget : public QWidget {
 public:
  ClientWidget(TForm* form, QWidget* parent);
  QImage canvasImage;  // what the form's canvas drew (transparent elsewhere)

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TForm* form_;
};

// The window of a form: the menu bar (if any) on top of a scroll area that holds
// the client area with the controls. A form larger than the screen is shown as
// large as the screen allows, and its controls scroll.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form);
  ClientWidget* client() const { return client_; }
  // Sizes the bar, the scroll area and the client: the client is as large as the
  // window's inside, or larger to hold the controls shown, up to the form's size
  // as the program gave it.
  void LayoutClient();
  // The controls moved since the last layout: it is made once, when messages are
  // next handled, or at once when the client's size is asked for.
  void ScheduleLayout();
  void LayoutIfPending() {
    if (layoutPending_) LayoutClient();
  }
  TForm* form() const { return form_; }
  void SetFormSize(const QSize& size) { formSize_ = size; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TForm* form_;
  QScrollArea* scroll_;
  ClientWidget* client_;
  QSize formSize_;
  bool layingOut_ = false;
  bool layoutPending_ = false;
};
