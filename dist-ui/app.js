// Placeholder until the real front end lands: marks the page as loaded.
document.documentElement.dataset.ready = "1";
