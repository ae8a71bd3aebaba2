#pragma once
// The Qt widgets behind a form (private to src/platform).
#include <QImage>
#include <QWidget>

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

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form);
  ClientWidget* client() const { return client_; }
  void LayoutClient();
  TForm* form() const { return form_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TForm* form_;
  ClientWidget* client_;
};
