// Keeps the platform library a valid target.
