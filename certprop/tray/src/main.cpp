// vrlCertPropUI: hosts the certificate propagation package in the user's session.
#include "Front.h"

int main(int argc, char** argv) { return certpropui::Main(argc, argv); }
